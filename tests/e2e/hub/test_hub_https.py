"""A door reaching its hub over HTTPS without a tunnel: a real nginx with a
certificate of a private CA (made here with openssl) in front of a real
quipwal-hub, the build's door script and real curl.

- With QUIPWAL_SERVICE_URL=https://... and QUIPWAL_CA_FILE naming the CA, the
  wall is downloaded and a post arrives, both through nginx; the banner never
  names the URL on this machine, but the service's name (QUIPWAL_SERVICE_HOST,
  else the build's).
- Without the CA, and with another CA, curl refuses the certificate: the old
  list is kept and the post stays in the outbox, with curl's reason in
  quipwal-door.log; once the CA is given, the kept post goes."""
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile

import pytest

import hub_env

pytestmark = pytest.mark.skipif(
    not (shutil.which("nginx", path="/usr/sbin:/usr/bin:/sbin:/bin") and shutil.which("openssl")
         and shutil.which("curl")),
    reason="needs nginx, openssl and curl (Debian packages nginx, openssl, curl)")

USER, PASSWORD = "demo-user", "demo-password"  # examples/quipwal.cfg lines 7 and 8
DOOR_SCRIPT = os.path.join(hub_env.BUILD_DIR, "generated", "quipwal-door.sh")
NGINX = shutil.which("nginx", path="/usr/sbin:/usr/bin:/sbin:/bin")


def text_of(path):
    """A file's text ("" when there is none)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def openssl(*args, cwd):
    r = subprocess.run(["openssl"] + list(args), cwd=cwd, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode(errors="replace")


def make_ca(directory, name):
    """A CA of its own: (its certificate, its key)."""
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=" + name, "-keyout", key, "-out", cert, cwd=directory)
    return cert, key


def make_server_cert(directory, ca):
    """A certificate for localhost and 127.0.0.1 signed by ca: (cert, key)."""
    key, csr = os.path.join(directory, "server.key"), os.path.join(directory, "server.csr")
    cert, ext = os.path.join(directory, "server.pem"), os.path.join(directory, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key,
            "-out", csr, cwd=directory)
    openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
            "-days", "2", "-extfile", ext, "-out", cert, cwd=directory)
    return cert, key


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx in the foreground on a free port of 127.0.0.1, TLS with the given
    certificate, every request passed to the hub; its access log is kept."""

    def __init__(self, directory, cert, hub):
        self.dir = directory
        self.access_log = os.path.join(directory, "access.log")
        self.error_log = os.path.join(directory, "error.log")
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(directory, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self._conf(cert, hub))
            self.proc = subprocess.Popen(
                [NGINX, "-p", directory, "-c", conf, "-e", self.error_log],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            if hub_env.wait_for(lambda: self._answers() or self.proc.poll() is not None, 10) \
                    and self.proc.poll() is None:
                return
            self.stop()
        raise RuntimeError("nginx did not start: " + self.errors())

    def _conf(self, cert, hub):
        # As root the workers would become nobody, who may not read here.
        user = "user root root;\n" if os.geteuid() == 0 else ""
        return (user +
                "daemon off;\nworker_processes 1;\npid %(d)s/nginx.pid;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  access_log %(d)s/access.log;\n"
                "  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy;\n"
                "  fastcgi_temp_path %(d)s/fastcgi; uwsgi_temp_path %(d)s/uwsgi;\n"
                "  scgi_temp_path %(d)s/scgi;\n"
                "  server {\n"
                "    listen 127.0.0.1:%(port)d ssl;\n"
                "    server_name localhost;\n"
                "    ssl_certificate %(cert)s; ssl_certificate_key %(key)s;\n"
                "    client_max_body_size 8k;\n"
                "    location = /api/quipwall.xml {\n"
                "      proxy_pass http://%(hub)s;\n"
                "      proxy_set_header Host $host;\n"
                "    }\n"
                "  }\n"
                "}\n") % {"d": self.dir, "port": self.port, "cert": cert[0], "key": cert[1],
                          "hub": hub.address}

    def _answers(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.5).close()
            return True
        except OSError:
            return False

    def requests(self):
        return text_of(self.access_log)

    def errors(self):
        return text_of(self.error_log)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def tls(workdir):
    """The private CA, another CA, and a certificate of the first for localhost."""
    d = os.path.join(workdir, "tls")
    os.makedirs(d)
    ca = make_ca(d, "private-ca")
    other = make_ca(d, "other-ca")
    return {"ca": ca[0], "other": other[0], "server": make_server_cert(d, ca)}


@pytest.fixture
def https_hub(db, start_hub, workdir, tls):
    """The hub with the sample wall and account, behind nginx: (hub, nginx)."""
    hub_env.add_account(db, USER, PASSWORD)
    r = hub_env.cli(db, "import", os.path.join(hub_env.EXAMPLES, "oneliners.xml"))
    assert r.returncode == 0, r.stderr
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    d = tempfile.mkdtemp(prefix="nginx-", dir=workdir)
    proxy = Nginx(d, tls["server"], hub)
    yield hub, proxy
    proxy.stop()


def make_home(workdir):
    home = os.path.join(workdir, "home")
    node = os.path.join(home, "node1")
    os.makedirs(node)
    shutil.copy(os.path.join(hub_env.EXAMPLES, "quipwal.cfg"), node)
    return home, node


def door_log(node):
    return text_of(os.path.join(node, "quipwal-door.log"))


def kept(node):
    box = os.path.join(node, "outbox")
    return sorted(n for n in os.listdir(box) if n.endswith(".sh")) if os.path.isdir(box) else []


def stored(db):
    with sqlite3.connect(db) as c:
        return [r[0] for r in c.execute("SELECT text FROM oneliners ORDER BY id")]


def post_call(tmux, home, env, text):
    """A local call through the door script that posts text; returns the
    menu screen the sysop saw."""
    full = {"QUIPWAL_HOME": home, "QUIPWAL_BIN": hub_env.DOOR_BINARY}
    full.update(env)
    pane = tmux("sh %s 1 - /L; echo EXIT=$?; sleep 30" % DOOR_SCRIPT, home, env=full, utf8=True)
    assert pane.wait_text("Enter your name", 20), pane.capture()
    pane.send("Enter")
    assert pane.wait_text("dd Oneliner", 20), pane.capture()
    screen = pane.capture()
    hub_env.play_keys(pane, (("literal", "a"), ("wait", "Say what?"), ("literal", text),
                             ("key", "Enter"), ("wait", "Add this?"), ("literal", "y"),
                             ("key", "Enter")))
    assert pane.wait_text("EXIT=0", 20), pane.capture()
    return screen


def test_a_door_downloads_and_posts_over_https_with_a_private_ca(db, https_hub, workdir, tmux,
                                                                  tls):
    hub, proxy = https_hub
    home, node = make_home(workdir)
    url = "https://localhost:%d/api/quipwall.xml" % proxy.port
    screen = post_call(tmux, home, {"QUIPWAL_SERVICE_URL": url, "QUIPWAL_CA_FILE": tls["ca"]},
                       "Hello over TLS")
    # The hub's wall came through nginx. The banner never names a URL on
    # this machine: the service host (here the build's) stands there.
    assert "Fish & chips are <3[Marge] - Seaside Node" in hub_env.wall_rows(screen), screen
    service = [r for r in screen if r.startswith(">> ")]
    assert service and "localhost" not in service[0] and str(proxy.port) not in service[0], \
        screen
    assert hub_env.wait_for(lambda: "the service took it" in door_log(node), 20), door_log(node)
    assert stored(db)[-1] == "Hello over TLS"
    assert kept(node) == []
    requests = proxy.requests()
    assert '"GET /api/quipwall.xml' in requests and '"POST /api/quipwall.xml' in requests, \
        requests
    assert "failed" not in door_log(node), door_log(node)


@pytest.mark.parametrize("ca", [None, "other"], ids=["no CA file", "another CA"])
def test_a_refused_certificate_keeps_the_list_and_the_post(db, https_hub, workdir, tmux, tls,
                                                           ca):
    hub, proxy = https_hub
    home, node = make_home(workdir)
    old_list = b'<?xml version="1.0"?>\r\n<oneliners>\r\n</oneliners>\r\n'
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(old_list)
    url = "https://localhost:%d/api/quipwall.xml" % proxy.port
    # A name of the service beside a URL on this machine is what the banner
    # shows; the URL still says where curl goes.
    env = {"QUIPWAL_SERVICE_URL": url, "QUIPWAL_SERVICE_HOST": "hub.example.net"}
    if ca:
        env["QUIPWAL_CA_FILE"] = tls[ca]
    screen = post_call(tmux, home, env, "Kept for later")
    assert any(r.startswith(">> hub.example.net - InterBBS Oneliners ::") for r in screen), screen
    assert hub_env.wait_for(lambda: "kept for the next call" in door_log(node), 20), \
        door_log(node)
    log = door_log(node)
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        assert f.read() == old_list, "the list changed"
    assert "list download from %s failed (curl code 60" % url in log, log
    assert "keeping the old list" in log, log
    assert "post failed: no TLS connection could be made to the service (curl code 60" in log, log
    assert "certificate" in log, log
    assert len(kept(node)) == 1, kept(node)
    assert "Kept for later" not in stored(db)
    assert "POST" not in proxy.requests(), proxy.requests()

    # With the CA named, the kept post goes.
    env = dict(os.environ, QUIPWAL_HOME=home, QUIPWAL_BIN=hub_env.DOOR_BINARY,
               QUIPWAL_SERVICE_URL=url, QUIPWAL_CA_FILE=tls["ca"])
    r = subprocess.run(["sh", DOOR_SCRIPT, "--send-outbox", "1"], env=env, capture_output=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    assert kept(node) == [], door_log(node)
    assert stored(db)[-1] == "Kept for later"

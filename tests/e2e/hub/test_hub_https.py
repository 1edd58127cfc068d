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
import sqlite3
import subprocess
import tempfile

import pytest

import hub_env
import tls_proxy
from tls_proxy import Nginx, make_ca, make_server_cert, text_of

pytestmark = pytest.mark.skipif(
    not tls_proxy.available(),
    reason="needs nginx, openssl and curl (Debian packages nginx, openssl, curl)")

USER, PASSWORD = "demo-user", "demo-password"  # examples/quipwal.cfg lines 7 and 8
DOOR_SCRIPT = os.path.join(hub_env.BUILD_DIR, "generated", "quipwal-door.sh")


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

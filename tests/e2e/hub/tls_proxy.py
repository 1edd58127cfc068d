"""A TLS server in front of a hub, as a network runs one: a real nginx with a
certificate of a private CA made here with openssl, every request for the
wall passed to the hub. The door's tests and the hub's share it."""
import os
import shutil
import socket
import subprocess

import hub_env
from door_env import free_port

NGINX = shutil.which("nginx", path="/usr/sbin:/usr/bin:/sbin:/bin")


def available():
    """Whether nginx, openssl and curl are here."""
    return bool(NGINX and shutil.which("openssl") and shutil.which("curl"))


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

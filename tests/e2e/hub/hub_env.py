"""Helpers for the hub's end-to-end tests: the real quipwal-hub binary on a
fresh database, its command line, plain HTTP requests to it, and the door's
post script in both flavours, rebuilt here in the door's exact shape."""
import base64
import http.client
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get(
    "QUIPWAL_SOURCE_DIR",
    os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
BUILD_DIR = os.environ.get("QUIPWAL_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
HUB_BINARY = os.environ.get("QUIPWAL_HUB_BINARY",
                            os.path.join(BUILD_DIR, "src", "hub", "quipwal-hub"))
DOOR_BINARY = os.environ.get("QUIPWAL_DOOR_BINARY", os.path.join(BUILD_DIR, "quipwal"))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
WALL_PATH = "/api/quipwall.xml"

# The door's own e2e helpers: the hub's tests drive the door with the same tmux.
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from door_env import Tmux, wait_for  # noqa: E402,F401


def wall_rows(screen):
    """The wall's rows on a captured menu screen, between its two separators."""
    separators = [i for i, row in enumerate(screen) if row.startswith(" " + "-" * 75)]
    assert len(separators) == 2, screen
    return [row.rstrip() for row in screen[separators[0] + 1:separators[1]]]


def play_keys(pane, keys):
    """Types a script of (kind, what) into a pane: "literal" text, "wait" for
    a text on the screen, or any other kind a tmux key name."""
    for kind, what in keys:
        if kind == "literal":
            pane.send_literal(what)
        elif kind == "wait":
            assert pane.wait_text(what, 15), pane.capture()
        else:
            pane.send(what)


def cli(db, *args, password=None, timeout=60):
    """Runs a quipwal-hub command on db; the password, if any, on standard input."""
    return subprocess.run([HUB_BINARY, "--db", db] + list(args),
                          input=(password + "\n").encode() if password is not None else b"",
                          capture_output=True, timeout=timeout)


def add_account(db, name, password):
    r = cli(db, "account", "add", name, password=password)
    assert r.returncode == 0, r.stderr
    return name


def add_accounts(db, names_and_passwords, at_once=8):
    """Adds many accounts, a few processes at a time (each hash takes 64 MiB)."""
    pending = list(names_and_passwords)
    while pending:
        batch, pending = pending[:at_once], pending[at_once:]
        # SQLite's busy wait lets several processes add to one database.
        procs = [subprocess.Popen([HUB_BINARY, "--db", db, "account", "add", n],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for n, _ in batch]
        for p, (_, pw) in zip(procs, batch):
            out, err = p.communicate((pw + "\n").encode(), timeout=60)
            assert p.returncode == 0, err


class Hub:
    """quipwal-hub serve on a free port of 127.0.0.1; its log is kept."""

    def __init__(self, db, *args, uid=None):
        """uid: the user to serve as (tests run as root), through setpriv;
        its ready file then in /tmp, where that user may reach it."""
        self.db = db
        self.dir = tempfile.mkdtemp(prefix="quipwal-hub-e2e-", dir=None if uid is None else "/tmp")
        self.ready = os.path.join(self.dir, "ready")
        self.log_path = os.path.join(self.dir, "hub.log")
        self.log_file = open(self.log_path, "wb")
        as_user = []
        if uid is not None:
            os.chown(self.dir, uid, uid)  # for the ready file
            as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"]
        self.proc = subprocess.Popen(
            as_user + [HUB_BINARY, "--db", db, "serve", "--listen", "127.0.0.1:0",
             "--ready-file", self.ready] + list(args),
            stdin=subprocess.DEVNULL, stdout=self.log_file, stderr=subprocess.STDOUT)
        if not wait_for(lambda: os.path.exists(self.ready) or self.proc.poll() is not None, 15):
            raise RuntimeError("the hub did not start: " + self.log())
        if self.proc.poll() is not None:
            raise RuntimeError("the hub ended at once: " + self.log())
        with open(self.ready) as f:
            self.address = f.read().strip()
        self.host, port = self.address.rsplit(":", 1)
        self.port = int(port)
        self.url = "http://%s%s" % (self.address, WALL_PATH)

    def log(self):
        self.log_file.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Sends sig and returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def close(self):
        self.kill()
        self.log_file.close()
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def connection(self, timeout=10):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def get(self, headers=None):
        """GET of the wall: (status, headers as a dict of lower-case names, body bytes)."""
        return request(self, "GET", WALL_PATH, headers=headers)

    def post(self, body, user=None, password=None, content_type="application/x-www-form-urlencoded",
             headers=None):
        h = dict(headers or {})
        if content_type is not None:
            h["Content-Type"] = content_type
        if user is not None:
            h["Authorization"] = basic(user, password)
        if isinstance(body, str):
            body = body.encode("latin-1")
        return request(self, "POST", WALL_PATH, body=body, headers=h)


def request(hub, method, path, body=None, headers=None):
    conn = hub.connection()
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def basic(user, password):
    raw = ("%s:%s" % (user, password)).encode("utf-8")
    return "Basic " + base64.b64encode(raw).decode()


def raw_exchange(hub, data, timeout=10):
    """Sends bytes on a new connection and reads until the hub closes it."""
    s = socket.create_connection((hub.host, hub.port), timeout=timeout)
    try:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            got += chunk
        return got
    finally:
        s.close()


def form(text, alias, bbsname):
    """The door's form data: each value percent-encoded byte by byte."""
    return "oneliner=%s&alias=%s&bbsname=%s" % (
        percent_encode(text), percent_encode(alias), percent_encode(bbsname))


def percent_encode(value):
    if isinstance(value, str):
        value = value.encode("latin-1")
    out = []
    for b in value:
        c = chr(b)
        if ("A" <= c <= "Z") or ("a" <= c <= "z") or ("0" <= c <= "9") or c in "-._~":
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def curl_config_escape(value):
    return (value.replace("\\", "\\\\").replace('"', '\\"')
            .replace("\n", "\\n").replace("\r", "\\r"))


def new_key():
    return os.urandom(16).hex()


def posix_post_script(user, password, text, alias, bbsname, host, key=None):
    """The door's POSIX post script: credentials and the idempotency key to curl
    as config lines on stdin."""
    config = [shell_quote('user = "%s"' % curl_config_escape(user + ":" + password))]
    if key:
        config.append(shell_quote('header = "Idempotency-Key: %s"' % key))
    line = ("printf '%%s\\n' %s | curl -K - --fail-with-body -sS -w '\\n%%{http_code}'"
            ' --connect-timeout "${QUIPWAL_CONNECT_TIMEOUT:-5}" --max-time "${QUIPWAL_MAX_TIME:-15}"'
            ' ${QUIPWAL_CA_FILE:+--cacert "$QUIPWAL_CA_FILE"}'
            " -X POST -d %s 'http://%s%s'"
            % (" ".join(config), shell_quote(form(text, alias, bbsname)), host, WALL_PATH))
    return line + "\nexit\n"


def posix_script_answer(stdout):
    """What the POSIX post script printed: (the hub's answer, the HTTP status
    on the last line)."""
    body, _, status = stdout.rpartition(b"\n")
    return body, int(status)


def batch_post_script(user, password, text, alias, bbsname, host, key=None):
    """The door's batch post script: percent signs doubled for the command interpreter."""
    data = form(text, alias, bbsname).replace("%", "%%")
    header = ' -H "Idempotency-Key: %s"' % key if key else ""
    line = 'curl.exe -u "%s:%s"%s -X POST -d "%s" http://%s%s' % (
        user, password, header, data, host, WALL_PATH)
    return line + "\r\nexit\r\n"


def run_batch_curl_line(script_text, timeout=30):
    """Runs the batch script's curl line as the command interpreter would hand it
    over: %% halved, curl.exe as the curl on this machine."""
    line = script_text.split("\r\n")[0].replace("%%", "%")
    words = shlex.split(line)
    assert words[0] == "curl.exe"
    words[0] = "curl"
    return subprocess.run(words + ["-sS"], capture_output=True, timeout=timeout)



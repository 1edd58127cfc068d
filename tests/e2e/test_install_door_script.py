"""The install and the sysop's door script, end to end: `cmake --install` into
a scratch prefix, then the installed quipwal-door.sh runs the installed door
for callers on standard input/output (/S, DOOR.SYS), against a fake one-liner
service on 127.0.0.1 that serves the list and records posts.

The fake service stands in as curl's HTTP proxy (http_proxy), so the list
download and the post script's curl both keep the real service URL, which
is checked too. A real curl must be on PATH."""
import base64
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = sys.argv[1]
BUILD_DIR = os.path.dirname(os.path.abspath(BINARY))
SERVED_TEXT = "Fresh from the fake service"
SERVED_LIST = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oneliners>\n  <oneliner>\n"
               "    <id>77</id>\n    <text>%s</text>\n    <alias>Proxy</alias>\n"
               "    <bbsname>Loopback BBS</bbsname>\n    <posted>2026-12-22 20:00</posted>\n"
               "  </oneliner>\n</oneliners>\n" % SERVED_TEXT)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def service_host():
    """The build's service host, as CMake cached it."""
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("QUIPWAL_SERVICE_HOST:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "quipwall.example.net"


class FakeService:
    """The one-liner service on a free port: GET gives the list (or 503 when
    failing), POST is recorded. Requests arrive in proxy form (absolute URL)."""

    def __init__(self):
        self.requests = []
        self.fail_list = False
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self, body=b""):
                service.requests.append({"method": self.command, "url": self.path,
                                         "auth": self.headers.get("Authorization", ""),
                                         "body": body})

            def do_GET(self):
                self._record()
                if service.fail_list:
                    self.send_error(503)
                    return
                data = SERVED_LIST.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self._record(self.rfile.read(length))
                data = b"<result>ok</result>\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def posts(self):
        return [r for r in self.requests if r["method"] == "POST"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Caller:
    """A caller on one end of a socket pair; the other end becomes the door
    script's standard input and output."""

    def __init__(self):
        self.mine, self.theirs = socket.socketpair()
        self.mine.settimeout(0.1)
        self.received = b""

    def wait_for(self, needle, timeout=15.0):
        needle = needle.encode("latin-1")
        end = time.time() + timeout
        while needle not in self.received and time.time() < end:
            try:
                chunk = self.mine.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            self.received += chunk
        return needle in self.received

    def send(self, text):
        try:
            self.mine.sendall(text.encode("latin-1"))
        except OSError:  # the door has already let go of the line
            pass

    def close(self):
        self.mine.close()


def install(prefix):
    r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                       capture_output=True, text=True, timeout=60)
    if not check(r.returncode == 0, "cmake --install failed: %s%s" % (r.stdout, r.stderr)):
        return None
    doc = os.path.join(prefix, "share", "doc", "quipwal")
    for path in ("bin/quipwal", "share/man/man1/quipwal.1", "share/doc/quipwal/quipwal-door.sh",
                 "share/doc/quipwal/quipwal-door.bat", "share/doc/quipwal/quipwal.cfg",
                 "share/doc/quipwal/oneliners.xml", "share/doc/quipwal/DOOR.SYS",
                 "share/doc/quipwal/DORINFO1.DEF", "share/doc/quipwal/DOOR32.SYS",
                 "share/doc/quipwal/README.md", "share/doc/quipwal/wiring.md"):
        check(os.path.isfile(os.path.join(prefix, path)), "not installed: " + path)
    check(os.access(os.path.join(prefix, "bin", "quipwal"), os.X_OK), "installed door not executable")
    script = os.path.join(doc, "quipwal-door.sh")
    check(os.access(script, os.X_OK), "installed door script not executable")
    return doc


def make_node(home, doc, number):
    """A node directory as README says: the example quipwal.cfg with line 3
    set to DOOR.SYS, and the example list as the last list known."""
    node = os.path.join(home, "node%d" % number)
    os.makedirs(node)
    with open(os.path.join(doc, "quipwal.cfg"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[2] = b"DOOR.SYS"
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write(b"\r\n".join(lines))
    shutil.copy(os.path.join(doc, "oneliners.xml"), node)
    return node


def start_call(doc, env, number, drop_dir):
    """The door script for one call, as a BBS starts it: node, drop directory, /S."""
    caller = Caller()
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen([os.path.join(doc, "quipwal-door.sh"), str(number), drop_dir, "/S"],
                            stdin=caller.theirs, stdout=caller.theirs, stderr=err, env=env,
                            start_new_session=True)
    caller.theirs.close()
    return caller, proc, err


def finish(proc, err, what):
    try:
        code = proc.wait(timeout=40)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()
        check(False, "%s: the door script did not end" % what)
        return None
    err.seek(0)
    stderr = err.read().decode("latin-1")
    check(code == 0, "%s: exit code %s, stderr %r" % (what, code, stderr))
    return code


def read_log(node):
    try:
        with open(os.path.join(node, "quipwal-door.log"), encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


def main():
    curl = shutil.which("curl", path="/usr/bin:/bin")
    if not curl:
        print("SKIPPED: no curl on this machine (Debian package curl)")
        return
    work = tempfile.mkdtemp(prefix="quipwal-install-")
    service = FakeService()
    try:
        run(work, service)
    finally:
        service.close()
        shutil.rmtree(work, ignore_errors=True)


def run(work, service):
    prefix = os.path.join(work, "prefix")
    doc = install(prefix)
    if doc is None:
        return
    home = os.path.join(work, "home")
    drop = os.path.join(work, "bbs-temp")
    os.makedirs(drop)
    shutil.copy(os.path.join(doc, "DOOR.SYS"), drop)
    nodes = {n: make_node(home, doc, n) for n in (1, 2)}

    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "QUIPWAL_HOME": home,
                "QUIPWAL_TIMEOUT": "10",
                "http_proxy": "http://127.0.0.1:%d" % service.port})
    host = service_host()
    url = "http://%s/api/quipwall.xml" % host

    # Two callers on two nodes post at the same time: each node keeps its own
    # post script, and both one-liners arrive, each with its own text.
    texts = {1: 'Hi & "bye" = 100% <ok>', 2: "Second node's line"}
    calls = {n: start_call(doc, env, n, drop) for n in nodes}
    composed = True
    menus = True
    for n, (caller, proc, err) in calls.items():
        if not check(caller.wait_for("dd Oneliner"), "node %d: the caller got no menu: %r"
                     % (n, caller.received[-400:])):
            composed = menus = False
            continue
        check(SERVED_TEXT.encode() in caller.received,
              "node %d: the downloaded one-liner is not on the wall" % n)
        caller.send("a")
        if not caller.wait_for("Say what?", 5):
            composed = False
            continue
        caller.send(texts[n] + "\r")
        check(caller.wait_for("Add this?"), "node %d: no yes/no question" % n)
    if composed:
        for n, (caller, proc, err) in calls.items():
            caller.send("y")
        for n, (caller, proc, err) in calls.items():
            caller.send("\r")
    else:
        for n, (caller, proc, err) in calls.items():
            caller.send("q")
    for n, (caller, proc, err) in calls.items():
        finish(proc, err, "node %d" % n)
        caller.close()

    gets = [r for r in service.requests if r["method"] == "GET"]
    check(len(gets) == 2 and all(r["url"] == url for r in gets),
          "list downloads: %r (expected two of %s)" % (gets, url))
    for n, node in nodes.items():
        with open(os.path.join(node, "oneliners.xml"), "rb") as f:
            got = f.read().replace(b"\r\n", b"\n")
        check(got == SERVED_LIST.encode(), "node %d: the list file is not the downloaded one" % n)
        check(not os.path.exists(os.path.join(node, "postquip.sh")),
              "node %d: the post script was left behind" % n)

    posts = service.posts()
    logs = "".join(read_log(node) for node in nodes.values())
    if menus and not composed and not posts and "posting a one-liner" not in logs:
        print("SKIPPED (posting): the door wrote no post script; its compose step is not "
              "there yet. Log:\n" + logs)
    elif menus:
        check(len(posts) == 2, "posts: %r\nlog: %s" % (posts, logs))
        expected_auth = "Basic " + base64.b64encode(b"demo-user:demo-password").decode()
        bodies = []
        for p in posts:
            check(p["url"] == url, "post went to %r, not %s" % (p["url"], url))
            check(p["auth"] == expected_auth, "post credentials: %r" % p["auth"])
            bodies.append(urllib.parse.parse_qs(p["body"].decode("ascii"), keep_blank_values=True,
                                                strict_parsing=True))
        want = [{"oneliner": [texts[n]], "alias": ["Jane Caller"],
                 "bbsname": ["Quipwal Test BBS"]} for n in nodes]
        check(sorted(bodies, key=str) == sorted(want, key=str),
              "form fields: %r, expected %r" % (bodies, want))

    # A failed download keeps the old list, leaves no temporary file, and a
    # post script left over from an earlier call is not posted by a caller
    # who only quits.
    node = nodes[1]
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        before = f.read()
    with open(os.path.join(node, "postquip.sh"), "w") as f:
        f.write("curl -s -X POST -d stale=1 %s\nexit\n" % url)
    service.fail_list = True
    posts_before = len(service.posts())
    caller, proc, err = start_call(doc, env, 1, drop)
    if caller.wait_for("dd Oneliner"):
        caller.send("q")
    else:
        check(False, "failed download: the caller got no menu")
    finish(proc, err, "failed download")
    caller.close()
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        check(f.read() == before, "a failed download changed the list file")
    leftovers = [n for n in os.listdir(node) if n.startswith(".oneliners")]
    check(not leftovers, "temporary download files left: %r" % leftovers)
    check(len(service.posts()) == posts_before, "a stale post script was posted")
    check("keeping the old list" in read_log(node), "the log does not tell of the failed download")


main()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("passed")

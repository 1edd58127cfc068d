"""The install and the sysop's door script, end to end: `cmake --install` into
a scratch prefix, then the installed quipwal-door.sh runs the installed door
for callers on standard input/output (/S, DOOR.SYS), against a fake one-liner
service on 127.0.0.1 that serves the list and records posts.

The fake service stands in as curl's HTTP proxy (http_proxy), so the list
download and the post script's curl both keep the real service URL, which
is checked too. A real curl must be on PATH."""
import os
import shutil
import subprocess
import tempfile
import urllib.parse

import pytest

from door_env import EDITOR_PROMPT, MENU_PROMPT, SERVED_LIST, SERVED_TEXT, FakeService, \
    start_on_socketpair

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin"),
                                reason="no curl on this machine (Debian package curl)")

INSTALLED = ("bin/quipwal", "share/man/man1/quipwal.1", "share/doc/quipwal/quipwal-door.sh",
             "share/doc/quipwal/quipwal-door.bat", "share/doc/quipwal/quipwal.cfg",
             "share/doc/quipwal/oneliners.xml", "share/doc/quipwal/DOOR.SYS",
             "share/doc/quipwal/DORINFO1.DEF", "share/doc/quipwal/DOOR32.SYS",
             "share/doc/quipwal/README.md", "share/doc/quipwal/wiring.md")


class Install:
    """The door installed into prefix from the build directory."""

    def __init__(self, build_dir, prefix):
        self.build_dir = build_dir
        self.prefix = prefix
        self.doc = os.path.join(prefix, "share", "doc", "quipwal")
        self.script = os.path.join(self.doc, "quipwal-door.sh")

    def service_url(self):
        """The list's URL on the build's service host, as CMake cached it."""
        host = "quipwall.example.net"
        try:
            with open(os.path.join(self.build_dir, "CMakeCache.txt")) as f:
                for line in f:
                    if line.startswith("QUIPWAL_SERVICE_HOST:"):
                        host = line.split("=", 1)[1].strip()
        except OSError:
            pass
        return "http://%s/api/quipwall.xml" % host


@pytest.fixture(scope="module")
def installed(binary):
    work = tempfile.mkdtemp(prefix="quipwal-install-")
    try:
        inst = Install(os.path.dirname(binary), os.path.join(work, "prefix"))
        r = subprocess.run(["cmake", "--install", inst.build_dir, "--prefix", inst.prefix],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, "cmake --install failed: %s%s" % (r.stdout, r.stderr)
        yield inst
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Bbs:
    """A BBS's side of the door script: QUIPWAL_HOME with node directories
    made as README says, a drop directory with DOOR.SYS, and calls started
    the way a BBS starts them."""

    def __init__(self, inst, home, service, door):
        self.inst = inst
        self.home = os.path.join(home, "home")
        self.drop = os.path.join(home, "bbs-temp")
        os.makedirs(self.drop)
        shutil.copy(os.path.join(inst.doc, "DOOR.SYS"), self.drop)
        self.door = door
        self.lines = []
        self.env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        self.env.update({"PATH": os.path.join(inst.prefix, "bin") + ":/usr/bin:/bin",
                         "QUIPWAL_HOME": self.home, "QUIPWAL_TIMEOUT": "10",
                         "http_proxy": service.proxy})

    def make_node(self, number):
        """The example quipwal.cfg with line 3 set to DOOR.SYS, and the example list."""
        node = os.path.join(self.home, "node%d" % number)
        os.makedirs(node)
        with open(os.path.join(self.inst.doc, "quipwal.cfg"), "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[2] = b"DOOR.SYS"
        with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
            f.write(b"\r\n".join(lines))
        shutil.copy(os.path.join(self.inst.doc, "oneliners.xml"), node)
        return node

    def call(self, number):
        """The door script for one call: node, drop directory, /S. Returns (Door, Line)."""
        d, line = start_on_socketpair(self.inst.script, [str(number), self.drop, "/S"],
                                      self.drop, env=self.env)
        self.door.keep(d)
        self.lines.append(line)
        return d, line

    @staticmethod
    def finish(d, line):
        """The script's exit code, which must be 0."""
        code = d.wait(40)
        line.close()
        assert code is not None, "the door script did not end"
        assert code == 0, "exit code %s, stderr %r" % (code, d.stderr_text())


def read_log(node):
    try:
        with open(os.path.join(node, "quipwal-door.log"), encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


@pytest.fixture
def bbs(installed, scratch, fake_service, door):
    b = Bbs(installed, scratch, fake_service, door)
    yield b
    for line in b.lines:
        line.close()


def test_install_puts_everything_in_place(installed):
    missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(installed.prefix, p))]
    assert not missing, "not installed: %r" % missing
    assert os.access(os.path.join(installed.prefix, "bin", "quipwal"), os.X_OK), \
        "installed door not executable"
    assert os.access(installed.script, os.X_OK), "installed door script not executable"


def test_two_callers_post_at_once(bbs, installed, fake_service):
    """Two callers on two nodes post at the same time: each node keeps its own
    post script, and both one-liners arrive, each with its own text."""
    nodes = {n: bbs.make_node(n) for n in (1, 2)}
    url = installed.service_url()
    texts = {1: 'Hi & "bye" = 100% <ok>', 2: "Second node's line"}
    calls = {n: bbs.call(n) for n in nodes}
    for n, (d, line) in calls.items():
        assert line.wait_for(MENU_PROMPT), \
            "node %d: the caller got no menu: %r" % (n, line.received[-400:])
        assert SERVED_TEXT.encode() in line.received, \
            "node %d: the downloaded one-liner is not on the wall" % n
        line.send("a")
        assert line.wait_for(EDITOR_PROMPT, 5), "node %d: no line editor" % n
        line.send(texts[n] + "\r")
        assert line.wait_for("Add this?"), "node %d: no yes/no question" % n
    for d, line in calls.values():
        line.send("y", ignore_closed=True)
    for d, line in calls.values():
        line.send("\r", ignore_closed=True)
    for d, line in calls.values():
        bbs.finish(d, line)

    gets = fake_service.gets()
    assert len(gets) == 2 and all(r["url"] == url for r in gets), \
        "list downloads: %r (expected two of %s)" % (gets, url)
    for n, node in nodes.items():
        with open(os.path.join(node, "oneliners.xml"), "rb") as f:
            got = f.read().replace(b"\r\n", b"\n")
        assert got == SERVED_LIST.encode(), "node %d: the list file is not the downloaded one" % n
        assert not os.path.exists(os.path.join(node, "postquip.sh")), \
            "node %d: the post script was left behind" % n

    posts = fake_service.posts()
    logs = "".join(read_log(node) for node in nodes.values())
    assert len(posts) == 2, "posts: %r\nlog: %s" % (posts, logs)
    expected_auth = FakeService.basic_auth("demo-user", "demo-password")
    bodies = []
    for p in posts:
        assert p["url"] == url, "post went to %r, not %s" % (p["url"], url)
        assert p["auth"] == expected_auth, "post credentials: %r" % p["auth"]
        bodies.append(urllib.parse.parse_qs(p["body"].decode("ascii"), keep_blank_values=True,
                                            strict_parsing=True))
    want = [{"oneliner": [texts[n]], "alias": ["Jane Caller"], "bbsname": ["Quipwal Test BBS"]}
            for n in nodes]
    assert sorted(bodies, key=str) == sorted(want, key=str), \
        "form fields: %r, expected %r" % (bodies, want)


def test_failed_download_keeps_the_list_and_posts_nothing_stale(bbs, installed, fake_service):
    """A failed download keeps the old list, leaves no temporary file, and a
    post script left over from an earlier call is not posted by a caller
    who only quits."""
    node = bbs.make_node(1)
    # The list as an earlier call left it: downloaded, then given CR LF ends by the door.
    before = SERVED_LIST.replace("\n", "\r\n").encode()
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(before)
    with open(os.path.join(node, "postquip.sh"), "w") as f:
        f.write("curl -s -X POST -d stale=1 %s\nexit\n" % installed.service_url())
    fake_service.fail_list = True
    d, line = bbs.call(1)
    assert line.wait_for(MENU_PROMPT), "the caller got no menu"
    line.send("q")
    bbs.finish(d, line)
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        assert f.read() == before, "a failed download changed the list file"
    leftovers = [n for n in os.listdir(node) if n.startswith(".oneliners")]
    assert not leftovers, "temporary download files left: %r" % leftovers
    assert not fake_service.posts(), "a stale post script was posted"
    assert "keeping the old list" in read_log(node), "the log does not tell of the failed download"

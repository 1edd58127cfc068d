"""The install and the sysop's door script, end to end: `cmake --install` into
a scratch prefix, then the installed command quipwal-door (found with a PATH
that does not hold the prefix: it runs the door installed beside it) runs
callers on standard input/output (/S, DOOR.SYS) and on a telnet socket handed
over in DOOR32.SYS to a real telnet client, against a fake one-liner service
on 127.0.0.1 that serves the list and records posts.

The fake service stands in as curl's HTTP proxy (http_proxy), so the list
download and the post script's curl both keep the real service URL, which
is checked too. A real curl must be on PATH.

Posts are sent after the call by a sender in the background, so the tests
wait for them to arrive; a post the service refuses stays in the node's
outbox until a later call sends it."""
import os
import shutil
import signal
import stat
import subprocess
import time
import urllib.parse

import pytest

from door_env import EDITOR_PROMPT, MENU_PROMPT, SERVED_LIST, SERVED_TEXT, FakeService, \
    SilentService, confirm_oneliner, door_script_log, kept_posts, settle, start_on_socketpair, \
    wait_for

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin"),
                                reason="no curl on this machine (Debian package curl)")

INSTALLED = ("bin/quipwal", "bin/quipwal-door", "bin/quipwal-direct", "share/man/man1/quipwal.1",
             "share/man/man1/quipwal-door.1", "share/man/man1/quipwal-direct.1", "share/doc/quipwal/quipwal-door.sh",
             "share/doc/quipwal/quipwal-door.bat", "share/doc/quipwal/quipwal-direct.sh",
             "share/doc/quipwal/quipwal.cfg",
             "share/doc/quipwal/oneliners.xml", "share/doc/quipwal/DOOR.SYS",
             "share/doc/quipwal/DORINFO1.DEF", "share/doc/quipwal/DOOR32.SYS",
             "share/doc/quipwal/README.md", "share/doc/quipwal/wiring.md")


class Install:
    """The door installed into prefix from the build directory."""

    def __init__(self, build_dir, prefix):
        self.build_dir = build_dir
        self.prefix = prefix
        self.doc = os.path.join(prefix, "share", "doc", "quipwal")
        self.script = os.path.join(prefix, "bin", "quipwal-door")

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
def installed(binary, installed_prefix):
    return Install(os.path.dirname(binary), installed_prefix)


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
        # The prefix is not on PATH: the installed script names its door.
        self.env = {k: v for k, v in os.environ.items()
                    if "proxy" not in k.lower() and not k.startswith("QUIPWAL_")}
        self.env.update({"PATH": "/usr/bin:/bin", "QUIPWAL_HOME": self.home,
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

    def call(self, number, screen=False, **env):
        """The door script for one call: node, drop directory, /S; env adds
        settings. Returns (Door, Line)."""
        d, line = start_on_socketpair(self.inst.script, [str(number), self.drop, "/S"],
                                      self.drop, env=dict(self.env, **env), screen=screen)
        self.door.keep(d)
        self.lines.append(line)
        return d, line

    def send_outbox(self, number):
        """quipwal-door --send-outbox NODE, to its end; returns its exit code."""
        return subprocess.run([self.inst.script, "--send-outbox", str(number)], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60).returncode

    @staticmethod
    def finish(d, line):
        """The script's exit code, which must be 0."""
        code = d.wait(40)
        line.close()
        assert code is not None, "the door script did not end"
        assert code == 0, "exit code %s, stderr %r" % (code, d.stderr_text())

    def settle(self, timeout=30.0):
        """Waits until no sender works in a node directory any more (they run
        on after the call); kills what is left after the timeout."""
        return settle(self.home, timeout)


@pytest.fixture
def bbs(installed, scratch, fake_service, door):
    b = Bbs(installed, scratch, fake_service, door)
    yield b
    for line in b.lines:
        line.close()
    b.settle()


def test_install_puts_everything_in_place(installed):
    missing = [p for p in INSTALLED if not os.path.isfile(os.path.join(installed.prefix, p))]
    assert not missing, "not installed: %r" % missing
    assert os.access(os.path.join(installed.prefix, "bin", "quipwal"), os.X_OK), \
        "installed door not executable"
    assert os.access(installed.script, os.X_OK), "installed door script not executable"
    # The script says the version of the door installed beside it.
    door = subprocess.run([os.path.join(installed.prefix, "bin", "quipwal"), "--version"],
                          capture_output=True, text=True, timeout=10).stdout.split()[-1]
    r = subprocess.run([installed.script, "--version"], capture_output=True, text=True, timeout=10,
                       env={"PATH": "/usr/bin:/bin"})
    assert (r.returncode, r.stdout) == (0, "quipwal-door %s\n" % door), r
    # quipwal-direct runs the door script installed beside it, whatever PATH holds.
    direct = os.path.join(installed.prefix, "bin", "quipwal-direct")
    assert os.access(direct, os.X_OK), "installed quipwal-direct not executable"
    with open(direct) as f:
        assert ': "${QUIPWAL_DOOR_SCRIPT:=%s}"' % installed.script in f.read()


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

    # The posts go out after the calls, from the outboxes.
    wait_for(lambda: len(fake_service.posts()) >= 2, 30)
    assert bbs.settle(), "a sender did not end"
    posts = fake_service.posts()
    logs = "".join(door_script_log(node) for node in nodes.values())
    assert len(posts) == 2, "posts: %r\nlog: %s" % (posts, logs)
    for n, node in nodes.items():
        assert not kept_posts(node), "node %d: posts left in the outbox: %r" % (n, kept_posts(node))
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
    assert "keeping the old list" in door_script_log(node), "the log does not tell of the failed download"


def test_a_failed_post_is_kept_and_sent_on_the_next_call_once(bbs, fake_service):
    """The service refuses the post: it stays in the outbox (0700, the post
    0600); the next call, whose caller only quits, sends it exactly once."""
    node = bbs.make_node(1)
    fake_service.fail_post = True
    d, line = bbs.call(1)
    confirm_oneliner(line, "kept for later")
    bbs.finish(d, line)
    assert wait_for(lambda: "kept for the next call" in door_script_log(node), 20), \
        "no failed post in the log: %s" % door_script_log(node)
    assert bbs.settle(), "the sender did not end"
    kept = kept_posts(node)
    assert len(kept) == 1, "kept: %r\nlog: %s" % (kept, door_script_log(node))
    assert stat.S_IMODE(os.stat(os.path.join(node, "outbox")).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(os.path.join(node, "outbox", kept[0])).st_mode) == 0o600
    assert not os.path.exists(os.path.join(node, "postquip.sh")), "the post script stayed"
    assert not fake_service.posts(), "a refused post counted as sent"

    fake_service.fail_post = False
    d, line = bbs.call(1)
    assert line.wait_for(MENU_PROMPT), "no menu on the second call"
    line.send("q")
    bbs.finish(d, line)
    wait_for(lambda: fake_service.posts(), 20)
    assert bbs.settle(), "the sender did not end"
    # A third call finds nothing more to send.
    d, line = bbs.call(1)
    assert line.wait_for(MENU_PROMPT), "no menu on the third call"
    line.send("q")
    bbs.finish(d, line)
    assert bbs.settle(), "the sender did not end"
    posts = fake_service.posts()
    assert len(posts) == 1, "posts: %r\nlog: %s" % (posts, door_script_log(node))
    body = urllib.parse.parse_qs(posts[0]["body"].decode("ascii"))
    assert body["oneliner"] == ["kept for later"], body
    assert not kept_posts(node), "the sent post is still kept: %r" % kept_posts(node)


def test_the_host_signals_only_the_script(bbs):
    """A BBS that sends SIGHUP to the script alone (its child, the door, gets
    nothing from the BBS): the door ends within a second, and the script
    with it."""
    node = bbs.make_node(1)
    d, line = bbs.call(1)
    assert line.wait_for(MENU_PROMPT), "no menu"
    with open("/proc/%d/task/%d/children" % (d.pid, d.pid)) as f:
        children = [int(p) for p in f.read().split()]
    door_pids = [p for p in children
                 if os.path.basename(open("/proc/%d/cmdline" % p, "rb").read().split(b"\0")[0])
                 == b"quipwal"]
    assert len(door_pids) == 1, "the door is not the script's child: %r" % children
    sent = time.time()
    os.kill(d.pid, signal.SIGHUP)  # the script only, not its process group
    def door_gone():
        # Reaped between two looks counts as gone, like a zombie.
        try:
            with open("/proc/%d/stat" % door_pids[0]) as f:
                return f.read().rsplit(") ", 1)[1][0] == "Z"
        except OSError:
            return True

    gone = wait_for(door_gone, 5, interval=0.01)
    took = time.time() - sent
    assert gone and took < 1.0, "the door ended %.2f s after the script's SIGHUP" % took
    code = d.wait(10)
    assert code == 0, "the script's exit code %r" % code
    assert "HUP received; passed on to the door" in door_script_log(node), door_script_log(node)


def test_an_unanswering_service_holds_the_caller_no_longer_than_the_bounds(bbs):
    """A service that takes the connection and never answers: the caller's
    first byte comes once the download's time is up, and the old list stays."""
    node = bbs.make_node(1)
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        before = f.read()
    silent = SilentService()
    try:
        started = time.time()
        d, line = bbs.call(1, QUIPWAL_CONNECT_TIMEOUT="1", QUIPWAL_MAX_TIME="2",
                           http_proxy=silent.proxy)
        assert line.wait_bytes(1, 15), "the caller got nothing"
        first = time.time() - started
        assert first < 4.0, "the caller's first byte came after %.1f s" % first
        assert line.wait_for(MENU_PROMPT), "no menu"
        line.send("q")
        bbs.finish(d, line)
    finally:
        silent.close()
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        # As it was, but for the line ends the door gave it.
        assert f.read().replace(b"\r\n", b"\n").rstrip(b"\n") == before.rstrip(b"\n"), \
            "the list changed"
    assert "keeping the old list" in door_script_log(node), door_script_log(node)


def test_a_kept_post_is_sent_by_nobody_else_while_a_sender_holds_the_lock(bbs, fake_service):
    """A live sender's lock keeps a second one off the outbox; a lock whose
    sender was killed is taken over. A post older than the days to keep is
    dropped with a log line, unsent."""
    node = bbs.make_node(1)
    box = os.path.join(node, "outbox")
    os.mkdir(box, 0o700)
    script = ("printf '%%s\\n' 'user = \"demo-user:demo-password\"' | curl -K - --fail-with-body -sS "
              "-X POST -d 'oneliner=%s&alias=A&bbsname=B' http://quipwall.example.net/api/quipwall.xml\n"
              "exit\n")
    for name, text in (("20261201T000000Z-1.sh", "old"), ("20261223T000000Z-2.sh", "waiting")):
        with open(os.path.join(box, name), "w") as f:
            f.write(script % text)
        os.chmod(os.path.join(box, name), 0o600)
    eight_days = time.time() - 8 * 86400
    os.utime(os.path.join(box, "20261201T000000Z-1.sh"), (eight_days, eight_days))
    holder = subprocess.Popen(["sleep", "30"])
    try:
        os.mkdir(os.path.join(box, ".lock"))
        with open(os.path.join(box, ".lock", "pid"), "w") as f:
            f.write("%d\n" % holder.pid)
        assert bbs.send_outbox(1) == 0
        assert not fake_service.posts(), "sent past a live sender's lock"
        assert "another sender is at work" in door_script_log(node), door_script_log(node)
    finally:
        holder.kill()
        holder.wait()
    # Its sender is gone now: the lock is taken over.
    assert bbs.send_outbox(1) == 0
    log = door_script_log(node)
    assert "taking over the outbox lock" in log, log
    assert "dropped a kept post older than 7 days: 20261201T000000Z-1.sh" in log, log
    bodies = [urllib.parse.parse_qs(p["body"].decode("ascii"))["oneliner"] for p in
              fake_service.posts()]
    assert bodies == [["waiting"]], "posts: %r" % bodies
    assert not kept_posts(node) and not os.path.exists(os.path.join(box, ".lock"))


def test_a_telnet_caller_is_let_go_while_the_post_is_sent(bbs, fake_service, telnet_call):
    """A real telnet client on a DOOR32.SYS socket: once the door has ended,
    the caller's connection closes at once, while the service takes its time
    over the post, which still arrives."""
    node = bbs.make_node(1)
    with open(os.path.join(node, "quipwal.cfg"), "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[2] = b"DOOR32.SYS"
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write(b"\r\n".join(lines))
    fake_service.post_delay = 4.0
    call = telnet_call(bbs.drop, alias="Telly")
    d = call.start(bbs.inst.script, args=["1", bbs.drop], drop_dir=bbs.drop, env=bbs.env)
    assert d is not None, "the client never connected"
    t = call.tmux
    assert t.wait_text(MENU_PROMPT, 15), "no menu in the caller's pane"
    assert t.shows(SERVED_TEXT), "the downloaded list is not on the wall"
    t.send_literal("a")
    assert t.wait_text(EDITOR_PROMPT, joined=True), "no line editor"
    t.send_literal("over telnet")
    t.send("Enter")
    assert t.wait_text("Add this?", joined=True), "no question"
    t.send_literal("y")
    t.send("Enter")
    code = d.wait(15)
    ended = time.time()
    assert code == 0, "exit code %r" % code
    assert t.wait_text("TELNET-DONE", 3, joined=True), "the caller's connection stayed open"
    let_go = time.time() - ended
    assert let_go < 1.5, "the caller was let go %.1f s after the door ended" % let_go
    assert not fake_service.posts(), "the caller waited for the post"
    assert wait_for(lambda: fake_service.posts(), 20), "the post never arrived: %s" % door_script_log(node)
    body = urllib.parse.parse_qs(fake_service.posts()[0]["body"].decode("ascii"))
    assert body["oneliner"] == ["over telnet"] and body["alias"] == ["Telly"], body

"""The door script's command line, a sysop's set-up mistakes, a node run
as root and then as the BBS's user, the list's download and the script's
log, end to end with the build's quipwal-door.sh, real curl and a fake
service (curl's HTTP proxy).

Where a permission matters and the tests run as root, the script runs as
user nobody through setpriv (without root's capabilities)."""
import os
import re
import shutil
import itertools
import stat
import subprocess

import pytest

from door_env import SERVED_LIST, default_binary, door_script, door_script_log, \
    post_through_script, script_env, settle, wait_for

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin"),
                                reason="no curl on this machine (Debian package curl)")

SCRIPT = door_script(default_binary())
NOBODY = 65534
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1: [^\x00-\x1f\x7f]*\Z")


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return "" if mode == "r" else b""


def as_user(argv):
    """argv as the BBS's user: as nobody (no capabilities) when the tests run
    as root, else as this user; None where that cannot be done."""
    if os.geteuid() != 0:
        return list(argv)
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + list(argv)


def user_id():
    return NOBODY if os.geteuid() == 0 else os.getuid()


@pytest.fixture
def reachable(private_tmp, binary):
    """The run's private directory may be passed through by the BBS's user
    (its node directories and logs lie in it); skips when that user cannot
    reach the build's script and door (a tree checked out in a directory of
    mode 0700)."""
    argv = as_user(["sh", "-c", 'test -r "$1" && test -x "$2"', "-", SCRIPT, binary])
    if argv is not None and subprocess.run(argv, capture_output=True).returncode != 0:
        pytest.skip("the BBS's user cannot reach %s and %s" % (SCRIPT, binary))
    before = stat.S_IMODE(os.stat(private_tmp).st_mode)
    os.chmod(private_tmp, before | 0o711)
    yield
    os.chmod(private_tmp, before)


def run_script(args, node, env, user=False, timeout=60):
    """The script run to its end, and then what it left running in the node
    directory too: the sender it starts in the background after the door
    (with QUIPWAL_BIN=true a child that only opens the log) outlives it."""
    argv = ["sh", SCRIPT] + list(args)
    if user:
        argv = as_user(argv)
        if argv is None:
            pytest.skip("needs setpriv to run as another user")
    r = subprocess.run(argv, cwd="/", env=env, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    assert settle(node), "what the script started in %s did not end" % node
    return r


def test_command_line(binary, scratch):
    """--help and --version on standard output with 0; no node, a node that
    is no number, --send-outbox without one or an unknown option: the usage
    on standard error with 2, and no node is run."""
    env = script_env(binary, os.path.join(scratch, "node1"), QUIPWAL_HOME=scratch)
    version = subprocess.run([binary, "--version"], capture_output=True, text=True).stdout.split()
    r = run_script(["--version"], scratch, env)
    assert (r.returncode, r.stdout, r.stderr) == (0, "quipwal-door %s\n" % version[-1], "")
    r = run_script(["--help"], scratch, env)
    assert r.returncode == 0 and r.stdout.startswith("usage: quipwal-door NODE") and \
        "--send-outbox NODE" in r.stdout and not r.stderr, r
    for args, said in (([], "no node number given"),
                       (["--send-outbox"], "--send-outbox takes one node number"),
                       (["--send-outbox", "1", "2"], "--send-outbox takes one node number"),
                       (["one"], 'the node must be a number, not "one"'),
                       (["--nodes"], "unknown option --nodes")):
        r = run_script(args, scratch, env)
        assert r.returncode == 2, (args, r)
        assert r.stderr.startswith("quipwal-door: %s\nusage: quipwal-door NODE" % said), (args, r)
        assert not r.stdout, (args, r)
    assert not os.listdir(scratch), "something ran: %r" % os.listdir(scratch)


MISTAKES = {
    "missing directory": "no node directory {node} (it does not exist)",
    "a file, no directory": "no node directory {node} (it is not a directory)",
    "directory not enterable": "user {user} may not enter the node directory {node} "
                               "(permission denied)",
    "directory not writable": "user {user} may not write in the node directory {node} "
                              "(permission denied)",
    "no quipwal.cfg": "no quipwal.cfg in {node}",
    "quipwal.cfg unreadable": "user {user} may not read quipwal.cfg in {node} "
                              "(permission denied)",
}


@pytest.mark.parametrize("mistake", sorted(MISTAKES))
def test_a_set_up_mistake_is_said_on_standard_error_and_in_the_log(
        binary, nodes, scratch, reachable, mistake):
    node = nodes.remote()
    logs = os.path.join(scratch, "logs")
    os.mkdir(logs)
    target = node
    if mistake == "missing directory":
        target = node + "-missing"
    elif mistake == "a file, no directory":
        target = os.path.join(node, "quipwal.cfg")
    elif mistake == "no quipwal.cfg":
        os.unlink(os.path.join(node, "quipwal.cfg"))
    elif mistake == "quipwal.cfg unreadable":
        os.chmod(os.path.join(node, "quipwal.cfg"), 0)
    if os.geteuid() == 0:
        for path in [scratch, logs, node] + [os.path.join(node, n) for n in os.listdir(node)]:
            os.chown(path, NOBODY, NOBODY)
    if mistake == "directory not enterable":
        os.chmod(node, 0o600)
    elif mistake == "directory not writable":
        os.chmod(node, 0o500)
    log = os.path.join(logs, "door.log")
    env = script_env(binary, target, QUIPWAL_LOG=log)
    try:
        r = run_script(["1", node, "/S"], node, env, user=True)
    finally:
        os.chmod(node, 0o700)
    user = subprocess.run(as_user(["id", "-un"]), capture_output=True, text=True).stdout.strip()
    said = MISTAKES[mistake].format(node=target, user=user)
    assert r.returncode == 1, r
    assert r.stderr == "quipwal-door: node 1: %s\n" % said or \
        r.stderr.startswith("quipwal-door: node 1: %s" % said), r.stderr
    assert len(r.stderr.splitlines()) == 1, "more than the message: %r" % r.stderr
    lines = read(log).splitlines()
    assert len(lines) == 1 and LOG_LINE.match(lines[0]) and said in lines[0], lines


def test_a_missing_quipwal_cfg_is_logged_in_the_node(binary, nodes):
    node = nodes.remote()
    os.unlink(os.path.join(node, "quipwal.cfg"))
    r = run_script(["1", node, "/S"], node, script_env(binary, node))
    assert r.returncode == 1 and "no quipwal.cfg in %s" % node in r.stderr, r
    assert "no quipwal.cfg in %s" % node in door_script_log(node), door_script_log(node)


def owner_of(path):
    return os.lstat(path).st_uid


def test_a_root_call_leaves_the_node_to_its_user(binary, nodes, door, fake_service, reachable):
    """As root on a node of the BBS's user: the log, the outbox, the kept
    post and the entity tag go to the directory's owner, and the log says the
    call ran as root; then the user's own sender sends the post and logs."""
    if os.geteuid() != 0:
        pytest.skip("needs root")
    node = nodes.remote()
    for path in [node] + [os.path.join(node, n) for n in os.listdir(node)]:
        os.chown(path, NOBODY, NOBODY)

    def with_etag(handler):
        data = SERVED_LIST.encode()
        handler.send_response(200)
        handler.send_header("ETag", '"v1"')
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)
    fake_service.on_get = with_etag
    fake_service.on_post = lambda body: (503, b"later\n")
    env = script_env(binary, node, fake_service)
    post_through_script(door, node, env, "posted as root")
    assert wait_for(lambda: "kept for the next call" in door_script_log(node), 20), door_script_log(node)
    assert settle(node), "the sender did not end"
    box = os.path.join(node, "outbox")
    kept = [n for n in os.listdir(box) if n.endswith(".sh")]
    assert len(kept) == 1, os.listdir(box)
    made = ["quipwal-door.log", "outbox", os.path.join("outbox", kept[0]), ".quipwal-list.etag"]
    owners = {name: owner_of(os.path.join(node, name)) for name in made}
    assert owners == {name: NOBODY for name in made}, owners
    assert "runs as root: the files it makes here are given to the node directory's owner " \
        "(user id %d)" % NOBODY in door_script_log(node), door_script_log(node)

    fake_service.on_post = None
    r = run_script(["--send-outbox", "1"], node, env, user=True)
    assert r.returncode == 0, r
    assert len(fake_service.posts()) == 1, door_script_log(node)
    assert door_script_log(node).splitlines()[-1].endswith("the service took it (HTTP 200: "
                                                    "<result>ok</result>)"), door_script_log(node)


def answer(status, body, length=True, headers=()):
    """An on_get answering status with body (bytes, or a number of bytes to
    stream), with or without a Content-Length."""
    def handle(handler):
        handler.send_response(status)
        for name, value in headers:
            handler.send_header(name, value)
        size = body if isinstance(body, int) else len(body)
        if length:
            handler.send_header("Content-Length", str(size))
        handler.end_headers()
        if isinstance(body, bytes):
            handler.wfile.write(body)
            return
        chunk = b"<" + b"x" * 65534 + b"\n"
        for _ in range(body // len(chunk)):
            handler.wfile.write(chunk)
    return handle


HTML = b"<!DOCTYPE html>\n<html><head><title>Moved</title></head><body>Moved</body></html>\n"
MB = 1024 * 1024
DOWNLOADS = [
    ("a list without a declaration", answer(200, b"\n<oneliners>\n</oneliners>\n"), None),
    ("301 with an HTML page", answer(301, HTML, headers=[("Location", "https://x/")]),
     "HTTP 301, not 200: <!DOCTYPE html>"),
    ("302", answer(302, b"elsewhere\n", headers=[("Location", "/y")]), "HTTP 302, not 200"),
    ("404", answer(404, b"no such list\n"), "HTTP 404, not 200: no such list"),
    ("200 with an HTML page", answer(200, HTML), "the answer is no list: <!DOCTYPE html>"),
    ("200 with text", answer(200, b"Service closed for maintenance\n"),
     "the answer is no list: Service closed for maintenance"),
    ("200, empty", answer(200, b""), "the answer is empty"),
    ("2 MB, announced", answer(200, 2 * MB), "the answer is larger than 1048576 bytes"),
    ("200 MB, unannounced", answer(200, 200 * MB, length=False),
     "the answer is larger than 1048576 bytes"),
]


@pytest.mark.parametrize("served,why", [d[1:] for d in DOWNLOADS], ids=[d[0] for d in DOWNLOADS])
def test_a_download_replaces_the_list_only_when_it_is_one(binary, nodes, fake_service,
                                                          served, why):
    node = nodes.remote()
    list_path = os.path.join(node, "oneliners.xml")
    before = read(list_path, "rb")
    fake_service.on_get = served
    # No door: only the download is looked at.
    r = run_script(["1", node, "/S"], node, script_env(binary, node, fake_service,
                                                        QUIPWAL_BIN="true"))
    assert r.returncode == 0, r
    after = read(list_path, "rb")
    left = [n for n in os.listdir(node) if n.startswith(".oneliners")]
    assert not left, "temporary files left: %r" % left
    if why is None:
        assert after == b"\n<oneliners>\n</oneliners>\n"
        assert "failed" not in door_script_log(node), door_script_log(node)
        return
    assert after == before, "the list changed"
    assert "list download from http://" in door_script_log(node) and why in door_script_log(node) and \
        "keeping the old list" in door_script_log(node), door_script_log(node)


def test_the_log_holds_lines_only(binary, nodes, door, fake_service):
    """A list and a post answered with 200 MB of lines and escape sequences:
    every line of the log has the time and the node, none holds a control
    byte, the answers are cut short; the answers never reach the disk."""
    node = nodes.remote()
    junk = b"\x1b[2J\x1b]0;owned\x07 Server error\r\n" * 4
    fake_service.on_get = answer(500, 200 * MB, length=False)
    chunk = junk * (65536 // len(junk))
    fake_service.on_post = lambda body: (503, itertools.repeat(chunk, 200 * MB // len(chunk)))
    post_through_script(door, node, script_env(binary, node, fake_service), "answered with junk")
    assert wait_for(lambda: "kept for the next call" in door_script_log(node), 40), door_script_log(node)
    assert settle(node), "the sender did not end"
    log = read(os.path.join(node, "quipwal-door.log"), "rb").decode("latin-1")
    lines = log.split("\n")
    assert lines[-1] == "", "the log does not end with a whole line"
    bad = [l for l in lines[:-1] if not LOG_LINE.match(l) or len(l) > 400]
    assert not bad, "lines not of the log's form:\n%s" % "\n".join(bad)
    assert "HTTP 500, not 200: <xxxx" in log, log
    assert "was not taken (HTTP 503: [2J]0;owned Server error [2J]0;owned" in log, log
    assert len(log) < 4096, "the log grew to %d bytes" % len(log)
    assert os.listdir(os.path.join(node, "outbox")) and all(
        n.endswith(".sh") for n in os.listdir(os.path.join(node, "outbox"))), \
        os.listdir(os.path.join(node, "outbox"))


def test_the_log_is_rotated_at_1_mb_once(binary, nodes):
    """Six calls on one node start at once with a full log: it becomes
    quipwal-door.log.1 once, whole, and the new log holds all six calls."""
    node = nodes.remote()
    path = os.path.join(node, "quipwal-door.log")
    old = b"2026-12-24 20:00:00 node 1: an old line\n" * (MB // 40 + 1)
    with open(path, "wb") as f:
        f.write(old)
    env = script_env(binary, node, QUIPWAL_BIN="true", http_proxy="http://127.0.0.1:9")
    runs = [subprocess.Popen(["sh", SCRIPT, "1", node, "/S"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for _ in range(6)]
    for r in runs:
        assert r.wait(60) == 0, r.stderr.read()
        r.stderr.close()
    assert settle(node), "what the scripts started did not end"
    assert read(path + ".1", "rb") == old, "the old log was not kept whole"
    assert door_script_log(node).count("door ended with exit code 0") == 6, door_script_log(node)
    assert not os.path.exists(path + ".1.1")

"""Root and the BBS's own user on one node, through the real binary: a call
run as root leaves every file it makes in the node directory to the
directory's owner (the log, its rotation, the rewritten list, the post
script, the watch socket) and says so in the log, so the next call of the
BBS's user works (the record of a long list's check among them, which
serves both); root watches and lists the door of another user, and the
directory's owner watches a door root runs there; a quipwal.cfg the door's
user may not read is told as what it is.

The user is nobody, without any of root's powers: these tests need root
(as CI runs them) and are skipped otherwise."""
import os
import subprocess
import time

import pytest

from door_env import DOOR_LOG, EDITOR_PROMPT, MENU_PROMPT, WATCH_SOCKET, run_door, wait_for

USER = 65534


def as_user():
    """For preexec_fn: the process becomes nobody, with no capability left."""
    os.setgroups([])
    os.setgid(USER)
    os.setuid(USER)


@pytest.fixture
def user_nodes(nodes, private_tmp, binary):
    """nodes, whose directories the user may reach (the run's temporary
    directory may be passed through, not read) and owns: user_nodes.give(node)."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run a call as another user")
    os.chmod(private_tmp, 0o711)
    try:
        try:
            r = subprocess.run([binary, "--version"], preexec_fn=as_user, capture_output=True)
        except OSError as e:  # the build is in a directory the user cannot pass
            r = e
        if not isinstance(r, subprocess.CompletedProcess) or r.returncode != 0:
            pytest.skip("the user cannot run the door from here: %r" % r)

        def give(node):
            for root, dirs, files in os.walk(node):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.lchown(name, USER, USER)
            return node
        nodes.give = give
        yield nodes
    finally:
        os.chmod(private_tmp, 0o700)


def owner_of(path):
    return os.lstat(path).st_uid


def log_text(node):
    with open(os.path.join(node, DOOR_LOG), encoding="utf-8", errors="replace") as f:
        return f.read()


def ended(d, line):
    line.read_while_waiting(lambda: d.poll() is not None, 15)
    return d.wait(5)


def test_a_root_call_leaves_the_node_to_its_owner(user_nodes, calls, binary):
    node = user_nodes.remote(name="Root Tester")
    # A list with LF line ends, which the door rewrites, and a full log, which
    # it rotates: each makes a file anew.
    listed = os.path.join(node, "oneliners.xml")
    with open(listed, "rb") as f:
        text = f.read().replace(b"\r\n", b"\n")
    with open(listed, "wb") as f:
        f.write(text)
    old_log = b"2026-12-01 10:00:00 node 1: an old line\n" * (1024 * 1024 // 40 + 1)
    with open(os.path.join(node, DOOR_LOG), "wb") as f:
        f.write(old_log)
    user_nodes.give(node)

    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15), line.received
    sock = os.path.join(node, WATCH_SOCKET)
    assert wait_for(lambda: os.path.exists(sock), 5)
    assert owner_of(sock) == USER, "the watch socket is root's"
    # The directory's owner may ask the root door for its status.
    r = subprocess.run([binary, "--nodes", node], preexec_fn=as_user, capture_output=True,
                       timeout=15)
    assert r.stdout.decode().startswith("node 1: Root Tester, "), r
    line.send(b"a")
    assert line.wait_for(EDITOR_PROMPT, 10)
    line.send(b"made by root\r")
    assert line.wait_for(b"Add this?", 10)
    line.send(b"y\r")
    assert ended(d, line) == 0

    for name in (DOOR_LOG, DOOR_LOG + ".1", "oneliners.xml", "postquip.sh"):
        path = os.path.join(node, name)
        assert os.path.exists(path), (name, os.listdir(node))
        assert (owner_of(path), os.lstat(path).st_gid) == (USER, USER), "%s is root's" % name
    with open(os.path.join(node, DOOR_LOG + ".1"), "rb") as f:
        assert f.read() == old_log
    with open(listed, "rb") as f:
        assert b"\r\n" in f.read(), "the list was not rewritten"
    assert ", run as root (its files here go to the directory's owner, user id %d)" % USER \
        in log_text(node).splitlines()[0], log_text(node)

    # The BBS's own user's next call writes its log as ever.
    d, line = calls.stdio(node, preexec_fn=as_user)
    assert line.wait_for(MENU_PROMPT, 15), d.stderr_text()
    line.send(b"q")
    assert ended(d, line) == 0
    lines = log_text(node).splitlines()
    assert lines[-1].endswith("end: quit, 0 minutes used, exit code 0"), lines
    assert "run as root" not in lines[-2], lines


def test_root_watches_and_lists_another_users_door(user_nodes, calls, binary, tmux):
    node = user_nodes.give(user_nodes.remote(name="User Caller"))
    d, line = calls.stdio(node, ["/N6"], preexec_fn=as_user)
    assert line.wait_for(MENU_PROMPT, 15), d.stderr_text()
    assert wait_for(lambda: os.path.exists(os.path.join(node, WATCH_SOCKET)), 5)
    assert owner_of(os.path.join(node, WATCH_SOCKET)) == USER

    r = subprocess.run([binary, "--nodes", node], capture_output=True, timeout=15)
    assert (r.returncode, r.stderr) == (0, b""), r
    assert r.stdout.decode().startswith("node 6: User Caller, "), r

    t = tmux("%s --watch %s; echo EXIT=$?; sleep 30" % (binary, node), "/")
    assert t.wait_text(MENU_PROMPT, 10), "root could not watch:\n" + "\n".join(t.capture())
    t.send("C-]")
    assert t.wait_text("EXIT=0", 10), "\n".join(t.capture())
    assert "watch: the sysop's watcher connected, user id 0" in log_text(node)
    assert d.poll() is None


def test_a_configuration_the_user_may_not_read(user_nodes, binary):
    node = user_nodes.give(user_nodes.remote())
    cfg = os.path.join(node, "quipwal.cfg")
    os.chown(cfg, 0, 0)
    os.chmod(cfg, 0o600)
    r = run_door(binary, ["/L"], node, preexec_fn=as_user)
    assert r.returncode == 1, r
    assert 'HEY! Can\'t Load "quipwal.cfg", which is the Config File!' in \
        r.stderr.decode().splitlines(), r.stderr
    lines = log_text(node).splitlines()
    assert lines[0].endswith('HEY! Can\'t Load "quipwal.cfg", which is the Config File! '
                             '(permission denied)'), lines



def test_a_directory_that_refuses_the_rotation(user_nodes, calls):
    """The user's full log in a directory the user may not rename in: the
    lines go on into it, and the log says once why it was not rotated."""
    node = user_nodes.remote()
    old = b"2026-12-01 10:00:00 node 1: an old line\n" * (1024 * 1024 // 40 + 1)
    log = os.path.join(node, DOOR_LOG)
    with open(log, "wb") as f:
        f.write(old)
    os.chown(log, USER, USER)
    os.chmod(node, 0o755)  # root's, and the user's to read only
    d, line = calls.stdio(node, preexec_fn=as_user)
    assert line.wait_for(MENU_PROMPT, 15), d.stderr_text()
    line.send(b"q")
    assert ended(d, line) == 0
    added = log_text(node)[len(old):].splitlines()
    events = [l.split(": ", 1)[1] for l in added]
    told = ("the log was not rotated (quipwal.log to quipwal.log.1: Permission denied): "
            "it goes on growing")
    assert events.count(told) == 1, "\n".join(added)
    assert [e.split(",")[0] for e in events if e.startswith(("start:", "end:"))] == \
        ["start: Test Caller", "end: quit"], "\n".join(added)


def test_the_node_list_names_a_directory_it_may_not_look_into(user_nodes, binary, scratch):
    closed = os.path.join(scratch, "closed")
    os.mkdir(closed, 0o700)  # root's
    os.chmod(scratch, 0o755)
    r = subprocess.run([binary, "--nodes", closed, scratch], preexec_fn=as_user,
                       capture_output=True, timeout=15)
    assert r.returncode == 1, r
    assert r.stderr.decode() == "quipwal: cannot look into %s: Permission denied\n" % closed, r
    assert r.stdout.decode() == "no door running (%s)\n" % scratch, r


def test_the_record_of_a_long_list_serves_root_and_the_user_alike(user_nodes, calls):
    """The record of the list's check beside a long list, written by a root
    call, is the directory owner's, and the user's next call takes it (the
    list is not read again); the user's record serves a root call too."""
    node = user_nodes.remote(name="Record Tester")
    listed = os.path.join(node, "oneliners.xml")
    with open(listed, "wb") as f:  # long, and with CR LF line ends already
        f.write(b'<?xml version="1.0"?>\r\n<oneliners>\r\n'
                + b"  <oneliner>\r\n    <text>filler</text>\r\n  </oneliner>\r\n" * 20000
                + b"</oneliners>\r\n")
    user_nodes.give(node)
    size = os.path.getsize(listed)
    record = os.path.join(node, ".oneliners.xml-checked")

    def read_by_call(**options):
        """What the door read up to its menu."""
        d, line = calls.stdio(node, **options)
        assert line.wait_for(MENU_PROMPT, 15), d.stderr_text()
        with open("/proc/%d/io" % d.pid) as f:
            read = int(next(l for l in f if l.startswith("rchar:")).split()[1])
        line.send(b"q")
        assert ended(d, line) == 0
        return read

    time.sleep(0.05)  # a list changed this close to the check gets no record
    assert read_by_call() >= size, "root's call did not check the list"
    assert (owner_of(record), os.lstat(record).st_gid) == (USER, USER), "the record is root's"
    assert read_by_call(preexec_fn=as_user) < size // 4, "the user's call read the list again"
    os.unlink(record)
    os.utime(listed)  # changed: the user's call checks it and records it
    time.sleep(0.05)
    assert read_by_call(preexec_fn=as_user) >= size
    assert owner_of(record) == USER
    assert read_by_call() < size // 4, "root's call read the list again"

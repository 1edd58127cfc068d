"""Faults through the real binary: the caller going, SIGHUP and SIGTERM at
several points of a call (the wall, the line editor, the progress bar, the
sysop's chat), a full disk and an unwritable directory while the list or the
post script is written (the list's rewrite is only reported: the wall comes
from the list as it stands; a long list's check goes unrecorded, quietly),
and the list file replaced while the door runs.

After a signal the exit handler runs exactly once: a caller still connected
gets one colour reset at the very end after SIGTERM, none after SIGHUP; the
exit code is 0 and the sysop's terminal is given back as it was. Files are
never left half-written: the list and an earlier post script are either as
they were or completely replaced."""
import os
import random
import resource
import shutil
import signal
import subprocess
import time

import pytest

from door_env import EXAMPLES, RESET, config_lines, files_in, write_lines

MENU = b"dd Oneliner"
EDITOR = b"Say what?"
PROGRESS = b"Waiting: "
CHAT = b"You are now in CHAT"
SIGNALS = {"SIGHUP": signal.SIGHUP, "SIGTERM": signal.SIGTERM}


def file_size_limit(size):
    """For preexec_fn: a disk that is full after size bytes of any one file;
    the write fails (EFBIG) instead of the signal killing the door."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def end_of(door, line, timeout=10.0):
    """The exit code once the door has ended, the caller reading to the end
    while connected (None when the door had to be killed)."""
    if not line.closed:
        line.drain(timeout)
    return door.wait(timeout)


def reach(line, point):
    """Drives the caller to a point of the call; True when it got there."""
    if not line.wait_for(MENU):
        return False
    if point == "wall":
        return True
    if point == "editor":
        line.send(b"a")
        return line.wait_for(EDITOR)
    if point == "progress":
        mark = len(line.received)
        line.send(b"q")
        return line.wait_for(PROGRESS, start=mark)
    raise ValueError(point)


# Each fault at each point, with a seed of its own for the moment it lands.
FAULT_AT = [(point, fault, seed) for seed, (point, fault) in enumerate(
    ((p, f) for p in ("wall", "editor", "progress") for f in ("hang-up", "SIGHUP", "SIGTERM")),
    start=1)]


@pytest.mark.parametrize("point,fault,seed", FAULT_AT, ids=["%s in the %s" % (f, p)
                                                            for p, f, _ in FAULT_AT])
def test_fault_at_a_point_of_the_call(remote_node, calls, point, fault, seed):
    d, line = calls.stdio(remote_node)
    assert reach(line, point), "did not reach the %s: %r" % (point, line.received[-200:])
    # A random moment inside the point, so the fault lands in varied places.
    time.sleep(random.Random(seed).uniform(0, 0.25))
    line.pump(0.01)
    before = len(line.received)
    started = time.time()
    if fault == "hang-up":
        line.hang_up()
    else:
        d.send_signal(SIGNALS[fault])
    code = end_of(d, line)
    took = time.time() - started
    assert code == 0, "exit code %r" % code
    assert took < 5, "the door took %.1f s to end" % took
    if fault == "SIGTERM":
        assert line.received.count(RESET) == 1 and line.received.endswith(RESET), \
            "the caller did not get exactly one colour reset at the end: %r" % line.received[-60:]
    if fault == "SIGHUP":
        assert RESET not in line.received[before:], "a colour reset was sent after the hang-up"


_cuts = random.Random(1234)
CUTS = [_cuts.randint(1, 2500) for _ in range(6)]


@pytest.mark.parametrize("cut", CUTS)
def test_hang_up_after_random_bytes_of_the_first_screen(remote_node, calls, cut):
    d, line = calls.stdio(remote_node)
    assert line.wait_bytes(cut), "only %d bytes arrived" % len(line.received)
    line.hang_up()
    code = end_of(d, line)
    assert code == 0, "hang-up after %d bytes: exit code %r" % (cut, code)


@pytest.mark.parametrize("fault", ["hang-up", "SIGHUP", "SIGTERM"])
def test_fault_in_the_chat(binary, remote_node, tmux, socket_caller, fault):
    """The sysop opens a chat (Alt-C on the local keyboard) and the call is
    ended by fault while the chat runs; the sysop's terminal is restored."""
    node = remote_node
    caller = socket_caller()
    # The terminal settings before and after the door, to see them given back
    # (after.stty appears whole, by a rename, so it is never read half-written).
    script = ("stty -g > before.stty; %s; echo EXIT=$? > exit.txt; stty -g > after.tmp; "
              "mv after.tmp after.stty; sleep 30"
              % caller.command(binary, ["/S", "/D" + node]))
    t = tmux(script, node)
    line = caller.accept()
    assert line.wait_for(MENU, 15), "no menu"
    pid = t.process_named(os.path.basename(binary))
    assert pid, "the door's process was not found"
    time.sleep(0.3)
    t.send("M-c")
    assert line.wait_for(CHAT, 10), "the chat did not open for the caller: %r" % line.received[-200:]
    line.send(b"hello sysop")
    line.wait_for(b"hello sysop", 5)
    before = len(line.received)
    if fault == "hang-up":
        line.hang_up()
    else:
        os.kill(pid, SIGNALS[fault])
    exit_file = os.path.join(node, "exit.txt")
    ended = line.read_while_waiting(lambda: os.path.exists(os.path.join(node, "after.stty")), 10)
    assert ended, "the door did not end"
    line.drain()
    with open(exit_file) as f:
        status = f.read()
    assert status.strip() == "EXIT=0", "exit code %r" % status
    with open(os.path.join(node, "before.stty")) as b, \
            open(os.path.join(node, "after.stty")) as a:
        assert b.read() == a.read(), "the terminal settings were not restored"
    if fault == "SIGTERM":
        assert line.received.count(RESET) == 1 and line.received.endswith(RESET), \
            "not exactly one colour reset at the end: %r" % line.received[-60:]
    if fault == "SIGHUP":
        assert RESET not in line.received[before:], "a colour reset was sent after the hang-up"


def lf_list():
    """The sample list with LF line ends (so starting the door rewrites it)."""
    with open(os.path.join(EXAMPLES, "oneliners.xml"), "rb") as f:
        return f.read().replace(b"\r\n", b"\n")


def post(line, text=b"fault test"):
    """From the menu: add a one-liner and confirm it (the door then ends)."""
    if not line.wait_for(MENU):
        return False
    line.send(b"a")
    if not line.wait_for(EDITOR):
        return False
    line.send(text + b"\r")
    if not line.wait_for(b"Add this?"):
        return False
    line.send(b"y\r")
    return True


NOT_REWRITTEN = "was not rewritten with CR LF line ends"


def shows_the_wall_and_quits(d, line):
    """The caller gets the wall from the list as it stands and quits; the exit code."""
    assert line.wait_for(MENU), "no menu: %r" % line.received[-300:]
    assert b"[\x1b[1;37mPixel\x1b[0;37m] - " in line.received, "no wall from the list"
    line.send(b"q")
    return end_of(d, line, 15)


def test_full_disk_while_the_list_is_rewritten(remote_node, calls):
    """A file size limit below the list while it is normalised: the list keeps
    its old bytes, no temporary file is left, the sysop is told, and the
    caller gets the wall all the same."""
    original = lf_list()
    with open(os.path.join(remote_node, "oneliners.xml"), "wb") as f:
        f.write(original)
    d, line = calls.stdio(remote_node, preexec_fn=file_size_limit(len(original) // 2))
    code = shows_the_wall_and_quits(d, line)
    assert code == 0, "exit code %r" % code
    with open(os.path.join(remote_node, "oneliners.xml"), "rb") as f:
        assert f.read() == original, "the list changed"
    assert files_in(remote_node) == ["DOOR.SYS", "oneliners.xml", "quipwal.cfg"], \
        "files left: %r" % os.listdir(remote_node)
    assert NOT_REWRITTEN + " (write: File too large)" in d.stderr_text(), \
        "the sysop was not told: %r" % d.stderr_text()


def test_full_disk_while_the_post_script_is_written(remote_node, calls):
    """A tiny list fits below the file size limit, the post script does not:
    the door ends with a failure and the earlier script stays whole."""
    tiny = (b'<?xml version="1.0"?>\n<oneliners>\n<o>\n<i>1</i>\n<t>hi</t>\n<a>A</a>\n'
            b'<b>B</b>\n<p>2026</p>\n</o>\n</oneliners>\n')
    with open(os.path.join(remote_node, "oneliners.xml"), "wb") as f:
        f.write(tiny)
    earlier = b"#!/bin/sh\n# an earlier post script, to be kept whole\n"
    with open(os.path.join(remote_node, "postquip.sh"), "wb") as f:
        f.write(earlier)
    # The list grows by one CR a line when normalised; the script is far longer.
    limit = len(tiny) + tiny.count(b"\n") + 8
    d, line = calls.stdio(remote_node, preexec_fn=file_size_limit(limit))
    assert post(line, b"x" * 55), "could not post: %r" % line.received[-200:]
    code = end_of(d, line, 15)
    assert code not in (0, None), "exit code %r" % code
    with open(os.path.join(remote_node, "postquip.sh"), "rb") as f:
        got = f.read()
    assert got == earlier, "the earlier script changed: %r" % got[:80]
    leftovers = set(files_in(remote_node)) - {"DOOR.SYS", "oneliners.xml", "quipwal.cfg",
                                              "postquip.sh"}
    assert not leftovers, "files left: %r" % leftovers


@pytest.fixture
def read_only_node(tmpfs, remote_node):
    """A node directory on a read-only mount (root passes any permission
    bits, a read-only mount it does not), holding the node's files with the
    list in LF ends and an earlier post script. Yields (the read-only
    directory, the list's bytes, the earlier script's bytes)."""
    ro = tmpfs("4m")
    for name in os.listdir(remote_node):
        shutil.copy(os.path.join(remote_node, name), ro)
    original = lf_list()
    with open(os.path.join(ro, "oneliners.xml"), "wb") as f:
        f.write(original)
    earlier = b"#!/bin/sh\n# earlier\n"
    with open(os.path.join(ro, "postquip.sh"), "wb") as f:
        f.write(earlier)
    subprocess.run(["mount", "-o", "remount,ro", ro], check=True)
    return ro, original, earlier


def test_read_only_node_directory(read_only_node, calls):
    """The list cannot be normalised in a read-only node directory: it stays
    as it is, the sysop is told, and the caller gets the wall from it."""
    ro, original, _ = read_only_node
    names = sorted(os.listdir(ro))
    d, line = calls.stdio(ro)
    code = shows_the_wall_and_quits(d, line)
    assert code == 0, "exit code %r" % code
    with open(os.path.join(ro, "oneliners.xml"), "rb") as f:
        assert f.read() == original, "the list changed"
    assert sorted(os.listdir(ro)) == names, "files changed: %r" % os.listdir(ro)
    assert NOT_REWRITTEN + " (create a temporary file: Read-only file system)" in d.stderr_text(), \
        "the sysop was not told: %r" % d.stderr_text()


def test_a_long_list_in_a_read_only_node_directory(tmpfs, remote_node, calls):
    """A long list with CR LF ends in a read-only node directory: the record of
    its check cannot be written beside it, so every call checks the list
    again, quietly, and shows the wall from it."""
    ro = tmpfs("4m")
    for name in os.listdir(remote_node):
        shutil.copy(os.path.join(remote_node, name), ro)
    with open(os.path.join(EXAMPLES, "oneliners.xml"), "rb") as f:
        head, _, _ = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n").rpartition(
            b"</oneliners>")
    filler = b"  <oneliner>\r\n    <text>filler</text>\r\n  </oneliner>\r\n"
    with open(os.path.join(ro, "oneliners.xml"), "wb") as f:
        f.write(head + filler * 10000 + b"</oneliners>\r\n")
    size = os.path.getsize(os.path.join(ro, "oneliners.xml"))
    subprocess.run(["mount", "-o", "remount,ro", ro], check=True)
    names = sorted(os.listdir(ro))
    for _ in range(2):
        d, line = calls.stdio(ro)
        assert line.wait_for(MENU), "no menu: %r" % line.received[-300:]
        with open("/proc/%d/io" % d.pid) as f:
            read = int(next(l for l in f if l.startswith("rchar:")).split()[1])
        assert read >= size, "the list was not checked: %d of %d bytes read" % (read, size)
        code = shows_the_wall_and_quits(d, line)
        assert code == 0, "exit code %r" % code
        # Nothing said of the list (the watch socket has no place here either).
        told = [l for l in d.stderr_text().splitlines() if ".quipwal.sock" not in l]
        assert told == [], told
    assert sorted(os.listdir(ro)) == names, "files changed: %r" % os.listdir(ro)


def test_read_only_post_script_directory(read_only_node, remote_node, calls):
    """A writable node whose post script lies in the read-only directory."""
    ro, _, earlier = read_only_node
    write_lines(os.path.join(remote_node, "quipwal.cfg"),
                config_lines(script=os.path.join(ro, "postquip.sh")))
    d, line = calls.stdio(remote_node)
    assert post(line), "could not post"
    code = end_of(d, line, 15)
    assert code not in (0, None), "exit code %r" % code
    with open(os.path.join(ro, "postquip.sh"), "rb") as f:
        assert f.read() == earlier, "the earlier script changed"


def test_list_replaced_while_the_door_runs(remote_node, calls):
    """The list file replaced (renamed over) while the caller is in the menu:
    the next wall shows the new list, and the door leaves it alone."""
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU), "no menu"
    new = (b'<?xml version="1.0"?>\r\n<oneliners>\r\n<o>\r\n<i>9</i>\r\n'
           b'<t>Replaced while running</t>\r\n<a>Swapper</a>\r\n<b>Other BBS</b>\r\n'
           b'<p>2026</p>\r\n</o>\r\n</oneliners>\r\n')
    path = os.path.join(remote_node, "oneliners.xml")
    with open(path + ".new", "wb") as f:
        f.write(new)
    os.rename(path + ".new", path)
    mark = len(line.received)
    # Add, then decline: the menu comes round again and reads the list anew.
    line.send(b"a")
    line.wait_for(EDITOR)
    line.send(b"nope\r")
    line.wait_for(b"Add this?")
    line.send(b"n\r")
    assert line.wait_for(b"Replaced while running", 15, start=mark), \
        "the new list is not on the next wall"
    assert line.wait_for(MENU, 15, start=len(line.received) - 200), "no menu after the new wall"
    line.send(b"q")
    code = end_of(d, line, 15)
    assert code == 0, "exit code %r" % code
    with open(path, "rb") as f:
        assert f.read() == new, "the door changed the new list"

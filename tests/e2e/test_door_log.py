"""The door log (quipwal.log in the node directory) through the real binary:
one line for the start (the caller, local or remote on which line, minutes
left, the drop file with its path), one per sysop message word for word (a
set-up error's with the system's reason after it), and
one for the end (why, minutes used, the exit code, the one-liner when one was
posted); set-up errors name the node when the switches gave one, else "?";
a full log is renamed to quipwal.log.1, once when two doors share it, and a
log that cannot be renamed goes on growing, saying so once a call."""
import os
import re
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor

import pytest

from door_env import DOOR_LOG, MENU_PROMPT, libfaketime_env, run_door, start_on_socketpair, \
    strace_delaying, write_door32, write_lines

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
EDITOR = b"Say what?"


def log_events(node, name=DOOR_LOG):
    """The events of the log's lines, each checked for the time and node prefix: [(node, event)]."""
    with open(os.path.join(node, name), encoding="utf-8") as f:
        lines = f.read().splitlines()
    events = []
    for line in lines:
        m = re.fullmatch(STAMP + r" node (\d+|\?): (.*)", line)
        assert m, "not a log line: %r" % line
        events.append((m.group(1), m.group(2)))
    return events


def ended(d, line):
    line.read_while_waiting(lambda: d.poll() is not None, 15)
    return d.wait(5)


def test_a_quit(nodes, calls):
    node = nodes.remote(name="Log Tester")
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15)
    line.send(b"Q")
    assert ended(d, line) == 0
    assert log_events(node) == [
        ("1", "start: Log Tester, remote on standard input/output (socket), 60 minutes left, "
              "drop file %s/DOOR.SYS" % node),
        ("1", "end: quit, 0 minutes used, exit code 0"),
    ]
    assert os.stat(os.path.join(node, DOOR_LOG)).st_mode & 0o777 == 0o600


def test_a_post(nodes, calls):
    node = nodes.remote(drop="DOOR32.SYS")
    d, line = calls.door32(node, extra_args=["/N7"])
    assert line.wait_for(MENU_PROMPT, 15)
    line.send(b"a")
    assert line.wait_for(EDITOR, 10)
    line.send(b"hi & 50% |12red\r")
    assert line.wait_for(b"Add this?", 10)
    line.send(b"y\r")
    assert ended(d, line) == 0
    events = log_events(node)
    start = events[0][1]
    assert events[0][0] == "7"
    assert re.fullmatch(r"start: Tester, remote on telnet socket \(descriptor \d+\), "
                        r"60 minutes left, drop file %s/DOOR32.SYS" % re.escape(node), start), start
    assert events[1:] == [("7", "end: posted, 0 minutes used, exit code 0, "
                                "one-liner: hi & 50% |12red")]


def test_a_declined_one_liner_then_quit(nodes, calls):
    node = nodes.remote()
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15)
    line.send(b"a")
    assert line.wait_for(EDITOR, 10)
    line.send(b"not this\r")
    assert line.wait_for(b"Add this?", 10)
    mark = len(line.received)
    line.send(b"n\r")
    assert line.wait_for(MENU_PROMPT, 15, start=mark)
    line.send(b"Q")
    assert ended(d, line) == 0
    assert log_events(node)[-1] == ("1", "end: declined, 0 minutes used, exit code 0")


def test_a_hang_up(nodes, calls):
    node = nodes.remote()
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15)
    line.hang_up()
    assert d.wait(10) == 0
    assert [e for _, e in log_events(node)][1:] == [
        "caller's line lost: end of input (the caller hung up)",
        "User Hung up!  Returning to BBS!",
        "end: hung up, 0 minutes used, exit code 0",
    ]


def test_a_time_out(nodes, calls):
    env = libfaketime_env(FAKETIME="+0 x30")
    if env is None:
        pytest.skip("libfaketime is not installed")
    node = nodes.remote(minutes=1)
    d, line = calls.stdio(node, env=env)
    assert line.wait_for(MENU_PROMPT, 15)
    assert ended(d, line) == 0
    events = [e for _, e in log_events(node)]
    assert events[0].endswith("1 minute left, drop file %s/DOOR.SYS" % node), events[0]
    assert events[1:] == ["You ran out of time!", "end: out of time, 1 minute used, exit code 0"]


# name: (configuration bytes or None, arguments, drop file: (name, lines) or None,
#        the node the log names, the messages)
SET_UP_ERRORS = {
    "no configuration": (None, [], None, "?",
                         ['HEY! Can\'t Load "quipwal.cfg", which is the Config File! '
                          '(no such file or directory)']),
    "no configuration, node switch": (None, ["/N5"], None, "5",
                                      ['HEY! Can\'t Load "quipwal.cfg", which is the Config '
                                       'File! (no such file or directory)']),
    "configuration is a directory": ("dir", [], None, "?",
                                     ['HEY! Can\'t Load "quipwal.cfg", which is the Config '
                                      'File! (is a directory)']),
    "bad line 3": (b"BBS\r\nSam\r\nDOOR.SIS\r\n0\r\n", [], None, "?",
                   ['The Drop file type you specified, "DOOR.SIS", is not valid!',
                    "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS."]),
    "no drop file": (b"BBS\r\nSam\r\nDOOR.SYS\r\n0\r\n", ["/N3"], None, "3",
                     ["HEY! DOOR.SYS Can't be opened for input! (no such file or directory)"]),
    "handle not inherited": (b"BBS\r\nSam\r\nDOOR32.SYS\r\n0\r\n", [], "door32", "1",
                             ["You need a FOSSIL DRIVER to run this DOOR!"]),
}


def run_set_up_error(binary, cfg, args, drop):
    node = tempfile.mkdtemp(prefix="quipwal-e2e-log-")
    if cfg == "dir":
        os.mkdir(os.path.join(node, "quipwal.cfg"))
    elif cfg is not None:
        with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
            f.write(cfg)
    if drop == "door32":
        write_door32(node, 2, 47)  # descriptor 47 was never handed over
    r = run_door(binary, args + ["/D" + node], node, timeout=30)
    return node, r.returncode


@pytest.fixture(scope="module")
def set_up_ends(binary):
    """Every set-up error's run side by side (each waits for the sysop to read it)."""
    with ThreadPoolExecutor(max_workers=len(SET_UP_ERRORS)) as pool:
        runs = {name: pool.submit(run_set_up_error, binary, *case[:3])
                for name, case in SET_UP_ERRORS.items()}
        done = {name: run.result() for name, run in runs.items()}
    yield done
    for node, _ in done.values():
        shutil.rmtree(node, ignore_errors=True)


@pytest.mark.parametrize("name", SET_UP_ERRORS)
def test_a_set_up_error(set_up_ends, name):
    node, code = set_up_ends[name]
    where, messages = SET_UP_ERRORS[name][3:]
    assert code == 1
    events = log_events(node)
    assert all(n == where for n, _ in events), "node on the log's lines: %r" % events
    assert [e for _, e in events] == messages + ["end: set-up error, 0 minutes used, exit code 1"]


def test_a_full_log_is_rotated(nodes, calls):
    node = nodes.remote()
    old = "2026-12-01 10:00:00 node 1: an old line\n" * (1024 * 1024 // 40 + 1)
    with open(os.path.join(node, DOOR_LOG), "w") as f:
        f.write(old)
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15)
    line.send(b"Q")
    assert ended(d, line) == 0
    with open(os.path.join(node, DOOR_LOG + ".1")) as f:
        assert f.read() == old, "the old log was not kept whole"
    assert [e.split(":")[0] for _, e in log_events(node)] == ["start", "end"]


def test_two_doors_rotate_one_log_once(binary, door, nodes):
    """The first door's rename of the full log is held back 2 s (strace) while
    the second logs: the old log is put aside once, whole, and every line of
    both calls is kept in one of the two files."""
    traced = strace_delaying(["rename", "renameat", "renameat2"], 2)
    if traced is None:
        pytest.skip("needs a working strace")
    node = nodes.remote()
    old = "2026-12-01 10:00:00 node 1: an old line\n" * (1024 * 1024 // 40 + 1)
    with open(os.path.join(node, DOOR_LOG), "w") as f:
        f.write(old)
    prefix, env = traced
    first, first_line = start_on_socketpair(
        prefix[0], prefix[1:] + [binary, "/S", "/D" + node, "/N1"], node, env=env)
    door.keep(first)
    assert first_line.wait_for(MENU_PROMPT, 15)
    second, second_line = start_on_socketpair(binary, ["/S", "/D" + node, "/N2"], node)
    door.keep(second)
    assert second_line.wait_for(MENU_PROMPT, 15)
    for d, line in ((second, second_line), (first, first_line)):
        line.send(b"Q")
        assert ended(d, line) == 0
    with open(os.path.join(node, DOOR_LOG + ".1")) as f:
        kept = f.read()
    assert kept.startswith(old), "the old log was lost"
    events = log_events(node, DOOR_LOG + ".1")[len(old.splitlines()):] + log_events(node)
    assert sorted((n, e.split(":")[0]) for n, e in events
                  if e.startswith(("start:", "end:"))) == [
        ("1", "end"), ("1", "start"), ("2", "end"), ("2", "start")], events


def test_a_log_that_cannot_be_rotated_goes_on(nodes, calls):
    node = nodes.remote()
    old = "2026-12-01 10:00:00 node 1: an old line\n" * (1024 * 1024 // 40 + 1)
    with open(os.path.join(node, DOOR_LOG), "w") as f:
        f.write(old)
    os.mkdir(os.path.join(node, DOOR_LOG + ".1"))  # the rename cannot replace it
    for _ in range(2):
        d, line = calls.stdio(node)
        assert line.wait_for(MENU_PROMPT, 15)
        line.send(b"Q")
        assert ended(d, line) == 0
    with open(os.path.join(node, DOOR_LOG)) as f:
        log = f.read()
    assert log.startswith(old)
    events = [e for _, e in log_events(node)][len(old.splitlines()):]
    told = ("the log was not rotated (quipwal.log to quipwal.log.1: Is a directory): "
            "it goes on growing")
    assert [e.split(",")[0] for e in events] == [
        told, "start: Test Caller", "end: quit", told, "start: Test Caller", "end: quit"], events

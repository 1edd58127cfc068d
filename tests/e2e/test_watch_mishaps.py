"""The watcher and the node list when something is wrong, through the real
binary: a door stopped with SIGSTOP is named within 5 s and hangs neither
`--nodes` nor `--watch`, however many connections wait on it; a directory
that is not there gets its line; two doors starting in one directory at once
(the second one's start falling between the first one's bind and listen,
forced with strace) leave one watchable door, and the other says it runs
unwatched and never removes the first one's socket."""
import os
import signal
import subprocess
import time

import pytest

from door_env import DOOR_LOG, MENU_PROMPT, WATCH_SOCKET, start_on_socketpair, strace_delaying, \
    wait_for

# The door's answer time (5 s) and what starting a program may add to it.
ANSWER_LIMIT = 7.0


def start_call(calls, nodes, node_number, name="Watched Caller"):
    node = nodes.remote(name=name)
    d, line = calls.stdio(node, ["/N%d" % node_number])
    assert line.wait_for(MENU_PROMPT, 15), line.received
    assert wait_for(lambda: os.path.exists(os.path.join(node, WATCH_SOCKET)), 5)
    return node, d, line


def timed(argv, **options):
    """(subprocess.run's result, seconds taken)."""
    began = time.monotonic()
    r = subprocess.run(argv, capture_output=True, timeout=30, start_new_session=True, **options)
    return r, time.monotonic() - began


def test_a_stopped_door_is_named_within_5_s(binary, calls, nodes, scratch):
    node, d, line = start_call(calls, nodes, 3)
    missing = os.path.join(scratch, "gone")
    d.send_signal(signal.SIGSTOP)
    try:
        # More lists at once than the stopped door's backlog holds: the later
        # ones find it full, and none of them may wait for good.
        lists = [subprocess.Popen([binary, "--nodes", node, missing], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, start_new_session=True)
                 for _ in range(8)]
        began = time.monotonic()
        results = [p.communicate(timeout=30) + (p.returncode,) for p in lists]
        took = time.monotonic() - began
        assert took < ANSWER_LIMIT, "the lists took %.1f s" % took
        for out, err, code in results:
            lines = out.decode().splitlines()
            assert len(lines) == 1, (out, err)
            assert lines[0] in ("door pid %d does not answer (stopped?) (%s)" % (d.pid, node),
                                "a door takes no connections (stopped?) (%s)" % node), lines
            assert err.decode() == "quipwal: cannot look into %s: No such file or directory\n" \
                % missing, err
            assert code == 1
        assert any(b"takes no connections" in out for out, _, _ in results), \
            "the backlog never filled: %r" % results

        r, took = timed([binary, "--watch", node])
        assert took < ANSWER_LIMIT, "the watcher took %.1f s" % took
        assert (r.returncode, r.stdout) == (1, b""), r
        assert b"does not answer" in r.stderr, r.stderr
    finally:
        d.send_signal(signal.SIGCONT)
    # Going on, the door takes what waited and answers again.
    r, _ = timed([binary, "--nodes", node])
    assert r.stdout.decode().startswith("node 3: Watched Caller, "), r
    line.send(b"q")
    line.drain(15)
    assert d.wait(10) == 0


def test_a_socket_taken_over_between_bind_and_listen(binary, door, nodes):
    traced = strace_delaying(["listen"], 2)
    if traced is None:
        pytest.skip("needs a working strace")
    prefix, env = traced
    node = nodes.remote(name="Both Callers")
    # The first door's listen is held back for 2 s; the second starts meanwhile,
    # finds a socket nobody answers and takes the name.
    first, first_line = start_on_socketpair(
        prefix[0], prefix[1:] + [binary, "/S", "/D" + node, "/N1"], node, env=env)
    door.keep(first)
    sock = os.path.join(node, WATCH_SOCKET)
    assert wait_for(lambda: os.path.exists(sock), 10), "the first door bound no socket"
    second, second_line = start_on_socketpair(binary, ["/S", "/D" + node, "/N2"], node)
    door.keep(second)
    assert second_line.wait_for(MENU_PROMPT, 15)
    assert first_line.wait_for(MENU_PROMPT, 15), "the first door did not go on"
    # It listens after its first screen: the message comes once the listen does.
    assert first_line.read_while_waiting(
        lambda: "as this one began to listen: this door runs unwatched." in first.stderr_text(),
        10), first.stderr_text()
    r, _ = timed([binary, "--nodes", node])
    assert r.stdout.decode().startswith("node 2: Both Callers, "), r

    # The first door's end leaves the second one's socket in place.
    first_line.send(b"q")
    first_line.drain(15)
    assert first.wait(10) == 0
    r, _ = timed([binary, "--nodes", node])
    assert r.stdout.decode().startswith("node 2: "), "the second door's socket went: %r" % r
    with open(os.path.join(node, DOOR_LOG)) as f:
        assert "node 1: Another door took .quipwal.sock" in f.read()
    second_line.send(b"q")
    second_line.drain(15)
    assert second.wait(10) == 0
    assert not os.path.exists(sock)

"""The door's system calls, counted with strace as bench/calls.sh does (a
count, never a time): at the menu each spinner frame is its wait, the
line's send queue and the frame's write, nothing that can only find
nothing; before the first byte the time zone is not read, no descriptor
handed over is looked at twice, the configuration is read once, and the
signal handlers, the sysop's terminal and the watch socket wait until after
it; an idle key wait sleeps until its next minute."""
import collections
import os
import re
import shutil
import sys

import pytest

import door_env
from door_env import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import calls  # noqa: E402

# A descriptor's own look-ups: fstat (newfstatat on "") and TCGETS.
LOOK = re.compile(r'^(?:newfstatat\((\d+), ""|fstat\((\d+),|ioctl\((\d+), TCGETS)')


@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
def test_menu_frames_and_the_start_make_only_the_calls_they_need(binary):
    door, _ = calls.traced_runs(binary, menu_seconds=1.5)
    head = calls.before_first_byte(door)
    assert head and calls.is_output(head[-1]), "the first byte never came"

    zone = [c for c in head if "localtime" in c[1]]
    assert not zone, "the time zone was read before the first byte: %r" % zone
    looks = collections.Counter()
    for name, args, _ in head:
        m = LOOK.match("%s(%s" % (name, args))
        if m:
            fd = int(next(g for g in m.groups() if g is not None))
            if fd <= 2:
                looks[(name, fd)] += 1
    twice = {k: n for k, n in looks.items() if n > 1}
    assert not twice, "standard descriptors looked at more than once: %r" % twice
    # The caller's line here is a socket: no terminal question is put to it.
    assert looks[("ioctl", 0)] == 0 and looks[("ioctl", 1)] == 0, looks

    counts, frames = calls.per_frame(door)
    assert counts is not None, "too few spinner frames"
    per = sum(counts.values()) / frames
    assert per <= 3.5, "%.2f calls per frame: %r" % (per, dict(counts))
    assert counts["read"] == 0, "a read per frame: %r" % dict(counts)
    # What waits for the first screen: the signal handlers, the terminal
    # (none here) and the watch socket; the configuration is read once. (A
    # sanitizer's runtime makes hundreds of calls of its own at the start.)
    if door_env.build_setting(binary, "QUIPWAL_SANITIZE") != "ON":
        assert len(head) <= 60, "%d calls before the first byte" % len(head)
    later = [c for c in head if c[0] in ("socket", "bind", "listen") or "/dev/tty" in c[1]
             or c[0] == "rt_sigaction" and re.match(r"SIG(TERM|HUP|INT|USR1|WINCH),", c[1])]
    assert not later, "before the first byte: %r" % later
    cfg = [c for c in door if c[0] in ("open", "openat") and "quipwal.cfg" in c[1]]
    assert len(cfg) == 1, cfg
    after = door[len(head):]
    assert any(c[0] == "bind" and ".quipwal.sock" in c[1] for c in after), \
        "the watch socket was never bound"
    assert any(c[0] == "rt_sigaction" and "SIGTERM" in c[1] for c in after), \
        "the signal handlers never went in"


@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
def test_an_idle_key_wait_sleeps_until_its_next_minute(binary, nodes):
    node = nodes.remote(minutes=60)
    log = os.path.join(node, "idle.strace")
    door, caller = door_env.start_on_socketpair(
        "strace", ["-qq", "-s", "4096", "-e", "trace=poll,sendto", "-o", log, binary, "/S",
                   "/D" + node], node)
    try:
        assert caller.wait_for(door_env.MENU_PROMPT, 20)
        caller.send(b"a")
        assert caller.wait_for(door_env.EDITOR_PROMPT, 20)
        caller.wait_until(lambda: False, 3.0)
    finally:
        caller.close()  # the caller hangs up: the door ends
        door.wait(20)
        door.close()
    with open(log) as f:
        lines = f.read().splitlines()
    # From the editor's prompt to the hang-up: one poll that sleeps until the
    # call's next minute (it began less than a minute ago), not one a second.
    start = next(i for i, l in enumerate(lines) if "sendto(" in l and "Say what" in l)
    sleeps = [int(m.group(1)) for m in (re.search(r"^poll\(.*\], \d+, (\d+)\)", l)
                                         for l in lines[start:]) if m and m.group(1) != "0"]
    assert 1 <= len(sleeps) <= 2, lines[start:]
    assert max(sleeps) >= 30000, sleeps

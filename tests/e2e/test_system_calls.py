"""The door's system calls, counted with strace as bench/calls.sh does (a
count, never a time): at the menu each spinner frame is its wait, the
line's send queue and the frame's write, nothing that can only find
nothing; before the first byte the time zone is not read and no descriptor
handed over is looked at twice."""
import collections
import os
import re
import shutil
import sys

import pytest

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

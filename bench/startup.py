"""Start-up: from starting the door (/S over a socketpair) to its first byte
on the caller's line, against a floor program that writes one byte as soon as
it runs (bench_floor_first_byte, linked as the door is). Both are started the
same way, interleaved in one run (door, floor, floor, door, ...), so the
machine's load and the cost of starting any process fall on both alike.
Prints both medians, the difference and the ratio; RUNS (default 40) runs
of each."""
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_util  # noqa: E402
from bench_util import door_env  # noqa: E402

TARGET_ABOVE_FLOOR_MS = 1.0


def first_byte_ms(command, node):
    """Milliseconds from starting command on a socketpair to the first byte
    it sends, or None when none came within 10 s."""
    caller, theirs = socket.socketpair()
    t0 = time.perf_counter()
    proc = door_env.Door(command[0], command[1:], node, stdin=theirs, stdout=theirs,
                         stderr=subprocess.DEVNULL, new_session=False)
    theirs.close()
    r, _, _ = select.select([caller], [], [], 10)
    took = (time.perf_counter() - t0) * 1000.0 if r and caller.recv(1) else None
    caller.close()  # the caller hangs up: the door ends
    proc.wait(5)
    proc.close()
    return took


def main():
    binary = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    runs = int(os.environ.get("RUNS", "40"))
    node = bench_util.make_node("quipwal-startup-")
    door_cmd = [binary, "/S", "/D" + node]
    floor_cmd = [floor]
    try:
        # One of each first, so the files are in the page cache for both.
        first_byte_ms(door_cmd, node)
        first_byte_ms(floor_cmd, node)
        door, base = [], []
        for i in range(runs):
            order = ((door_cmd, door), (floor_cmd, base))
            for cmd, into in (order if i % 2 == 0 else order[::-1]):
                t = first_byte_ms(cmd, node)
                if t is None:
                    print("startup: no byte from %s within 10 s" % cmd[0])
                    return 1
                into.append(t)
    finally:
        shutil.rmtree(node, ignore_errors=True)
    d, f = statistics.median(door), statistics.median(base)
    print("startup: exec to first byte on the caller's line, median of %d runs each, interleaved:"
          % runs)
    print("startup:   door  %.2f ms (min %.2f, max %.2f)" % (d, min(door), max(door)))
    print("startup:   floor %.2f ms (min %.2f, max %.2f), a program that writes one byte at once"
          % (f, min(base), max(base)))
    print("startup:   door - floor = %.2f ms, door / floor = %.2f (target: at most %.1f ms above)"
          % (d - f, d / f, TARGET_ABOVE_FLOOR_MS))
    print("FIGURE: first byte, door above floor = %.2f ms (door %.2f ms, floor %.2f ms, ratio %.2f) "
          "[<= %.1f ms]" % (d - f, d, f, d / f, TARGET_ABOVE_FLOOR_MS))
    return 0


sys.exit(main())

"""Start-up: from starting the door (/S over a socketpair) to its first byte
on the caller's line, against a floor program that writes one byte as soon as
it runs (bench_floor_first_byte, linked as the door is). Both are started the
same way, interleaved in one run (door, floor, floor, door, ...), so the
machine's load and the cost of starting any process fall on both alike. They
are not pinned: a child moved to other CPUs than its parent's waits for the
move, which would only add to both. ROUNDS (default 5) rounds of
RUNS (default 20) runs of each: a round's figure is the door's median less
the floor's; printed are the median, least and greatest round, and the
load."""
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
from bench_util import door_env, load_text, spread  # noqa: E402

TARGET_ABOVE_FLOOR_MS = 0.25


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
    runs = int(os.environ.get("RUNS", "20"))
    rounds = max(1, int(os.environ.get("ROUNDS", "5")))
    node = bench_util.make_node("quipwal-startup-")
    door_cmd = [binary, "/S", "/D" + node]
    floor_cmd = [floor]
    before = load_text()
    try:
        # One of each first, so the files are in the page cache for both.
        first_byte_ms(door_cmd, node)
        first_byte_ms(floor_cmd, node)
        door, base, above = [], [], []
        for _ in range(rounds):
            d, f = [], []
            for i in range(runs):
                order = ((door_cmd, d), (floor_cmd, f))
                for cmd, into in (order if i % 2 == 0 else order[::-1]):
                    t = first_byte_ms(cmd, node)
                    if t is None:
                        print("startup: no byte from %s within 10 s" % cmd[0])
                        return 1
                    into.append(t)
            door.append(statistics.median(d))
            base.append(statistics.median(f))
            above.append(door[-1] - base[-1])
    finally:
        shutil.rmtree(node, ignore_errors=True)
    print("startup: exec to first byte on the caller's line, %d rounds of %d runs each, "
          "interleaved (%s before, %s after):" % (rounds, runs, before, load_text()))
    print("startup:   door  %s ms (median of a round; median round, least-greatest)"
          % spread(door))
    print("startup:   floor %s ms, a program that writes one byte at once" % spread(base))
    print("startup:   door - floor = %s ms (target: at most %.2f ms above)"
          % (spread(above), TARGET_ABOVE_FLOOR_MS))
    print("FIGURE: first byte, door above floor = %s ms (door %.2f ms, floor %.2f ms) [<= %.2f ms]"
          % (spread(above), statistics.median(door), statistics.median(base),
             TARGET_ABOVE_FLOOR_MS))
    return 0


sys.exit(main())

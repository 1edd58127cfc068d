"""The door at the menu against its floor: DOORS doors (default 10) sit at
the menu, their spinners turning, beside as many floor programs
(bench_floor_menu: one poll for a key and one 17-byte frame per 40 ms, the
least a spinner on a line costs), all on socketpairs whose callers keep
reading, in the same run. CPU per second of each process from
/proc/<pid>/schedstat over SECONDS (default 10); prints the medians of both
and their ratio (target at most 1.2)."""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import cpu_seconds, door_env, make_node  # noqa: E402

MENU = b"dd Oneliner"
TARGET_RATIO = 1.2


def main():
    binary = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    count = int(os.environ.get("DOORS", "10"))
    seconds = float(os.environ.get("SECONDS", "10"))
    node = make_node("quipwal-menu-")
    doors, floors = [], []
    try:
        # Started in turns, so neither kind gets the quieter moments.
        for _ in range(count):
            doors.append(door_env.start_on_socketpair(binary, ["/S", "/D" + node], node,
                                                      stderr=subprocess.DEVNULL))
            floors.append(door_env.start_on_socketpair(floor, [], node, stderr=subprocess.DEVNULL))
        lines = [line for _, line in doors + floors]
        if not door_env.wait_lines(lines, lambda: all(MENU in l.received for _, l in doors), 30):
            print("menu: not every door showed its menu")
            return 1
        door_env.wait_lines(lines, lambda: False, 1.0)  # settle into the spinner
        procs = [p for p, _ in doors + floors]
        start = {p.pid: cpu_seconds(p.pid) for p in procs}
        t0 = time.time()
        frames0 = sum(l.received.count(b"H\x1b[23;") for _, l in doors + floors)
        door_env.wait_lines(lines, lambda: False, seconds)
        wall = time.time() - t0
        used = {p.pid: cpu_seconds(p.pid) - start[p.pid] for p in procs}
        if any(p.poll() is not None for p in procs):
            print("menu: a door or a floor program ended during the run")
            return 1
        frames = sum(l.received.count(b"H\x1b[23;") for _, l in doors + floors) - frames0
    finally:
        for p, line in doors + floors:
            line.close()
            p.wait(5)
            p.close()
        shutil.rmtree(node, ignore_errors=True)
    per_door = [used[p.pid] / wall * 1e6 for p, _ in doors]
    per_floor = [used[p.pid] / wall * 1e6 for p, _ in floors]
    d, f = statistics.median(per_door), statistics.median(per_floor)
    print("menu: %d doors and %d floor programs side by side for %.1f s (%d spinner frames in all)"
          % (count, count, wall, frames))
    print("menu:   door  %.0f us of CPU per second (median; min %.0f, max %.0f)"
          % (d, min(per_door), max(per_door)))
    print("menu:   floor %.0f us of CPU per second (median; min %.0f, max %.0f), "
          "one poll and one 17-byte write per 40 ms" % (f, min(per_floor), max(per_floor)))
    print("menu:   door / floor = %.2f (target: at most %.1f)" % (d / f, TARGET_RATIO))
    print("FIGURE: menu CPU, door against floor = ratio %.2f (door %.0f us/s, floor %.0f us/s) "
          "[<= %.1f]" % (d / f, d, f, TARGET_RATIO))
    return 0


sys.exit(main())

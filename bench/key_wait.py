"""Idle CPU and wake-ups of callers sitting in a key wait, and key-to-echo
latency.

PAIRS doors (default 5) run with /S over socketpairs, as a BBS would run
them; each caller opens the line editor (A) and then sits idle, beside as
many floor programs (bench_floor_idle: one poll on the line that sleeps a
minute at a time). All are pinned to the same CPUs (bench_util.measured_cpus).
Over IDLE_SECONDS (default 65) each process's CPU per second (from
/proc/<pid>/schedstat) and its wake-ups (voluntary context switches: each
sleep in a poll is one) are taken; printed are the median, least and
greatest of the doors and of the floors. Then one caller types KEYS keys
one at a time."""
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import (cpu_seconds, door_env, keep_off, load_text, make_node,  # noqa: E402
                        measured_cpus, spread, start_pinned, voluntary_switches)

BUILD = os.path.abspath(os.environ.get("QUIPWAL_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
BINARY = os.path.abspath(os.environ.get("QUIPWAL_DOOR", os.path.join(BUILD, "quipwal")))
FLOOR = os.path.join(BUILD, "bench_floor_idle")
TARGET_US = 37.0
TARGET_WAKES_PER_MINUTE = 1.0


def main():
    pairs = max(1, int(os.environ.get("PAIRS", "5")))
    idle_seconds = float(os.environ.get("IDLE_SECONDS", "65"))
    keys = int(os.environ.get("KEYS", "200"))
    cpus = measured_cpus()
    keep_off(cpus)
    node = make_node()
    doors, floors = [], []
    try:
        for _ in range(pairs):
            doors.append(start_pinned(BINARY, ["/S", "/D" + node], node, cpus))
            floors.append(start_pinned(FLOOR, [], node, cpus))
        lines = [line for _, line in doors]
        if not door_env.wait_lines(lines, lambda: all(b"dd Oneliner" in l.received for l in lines)):
            print("key_wait: a door did not show its menu")
            return 1
        time.sleep(0.5)
        for line in lines:
            line.send(b"a")
        if not door_env.wait_lines(lines, lambda: all(b"Say what?" in l.received for l in lines)):
            print("key_wait: a line editor did not open")
            return 1
        door_env.wait_lines(lines, lambda: False, 1.0)
        procs = [d for d, _ in doors + floors]
        before = load_text()
        cpu0 = {p.pid: cpu_seconds(p.pid) for p in procs}
        wakes0 = {p.pid: voluntary_switches(p.pid) for p in procs}
        start = time.time()
        time.sleep(idle_seconds)
        wall = time.time() - start
        us = {p.pid: (cpu_seconds(p.pid) - cpu0[p.pid]) / wall * 1e6 for p in procs}
        per_minute = {p.pid: (voluntary_switches(p.pid) - wakes0[p.pid]) / wall * 60 for p in procs}
        if any(p.poll() is not None for p in procs):
            print("key_wait: a door or a floor program ended while idle")
            return 1
        after = load_text()

        caller = lines[0]
        latencies = []
        for i in range(keys):
            key = b"x" if i % 2 == 0 else b"\b"
            want = b"x" if key == b"x" else b"\b \b"
            mark = len(caller.received)
            t0 = time.perf_counter()
            caller.send(key)
            if not caller.wait_for(want, 2.0, start=mark):
                print("key_wait: no echo within 2 s")
                return 1
            latencies.append((time.perf_counter() - t0) * 1000.0)
            time.sleep(0.005)
    finally:
        for p, line in doors + floors:
            line.close()
            p.wait(5)
            p.close()
        shutil.rmtree(node, ignore_errors=True)
    door_us = [us[p.pid] for p, _ in doors]
    floor_us = [us[p.pid] for p, _ in floors]
    door_wakes = [per_minute[p.pid] for p, _ in doors]
    floor_wakes = [per_minute[p.pid] for p, _ in floors]
    median = statistics.median(latencies)
    p99 = sorted(latencies)[int(len(latencies) * 0.99) - 1]
    print("key_wait: %d doors in the line editor's key wait beside %d floor programs, idle for "
          "%.0f s on CPUs %s (%s before, %s after)"
          % (pairs, pairs, wall, ",".join(map(str, cpus)), before, after))
    print("key_wait:   door  %s us of CPU per second (median, least-greatest), %s wake-ups a "
          "minute (target: at most %.0f us, %.0f wake-up)"
          % (spread(door_us, "%.1f"), spread(door_wakes, "%.1f"), TARGET_US,
             TARGET_WAKES_PER_MINUTE))
    print("key_wait:   floor %s us of CPU per second, %s wake-ups a minute (one poll that sleeps "
          "a minute)" % (spread(floor_us, "%.1f"), spread(floor_wakes, "%.1f")))
    print("key_wait: key-to-echo latency: median %.3f ms, p99 %.3f ms over %d keys "
          "(target median < 1 ms)" % (median, p99, keys))
    print("FIGURE: idle key wait CPU = %s us/s (floor %.1f us/s) [<= %.0f us/s] | "
          "idle key wait wake-ups = %s a minute (floor %.1f) [<= %.0f] | key-to-echo latency = "
          "median %.3f ms, p99 %.3f ms [median < 1 ms]"
          % (spread(door_us, "%.1f"), statistics.median(floor_us), TARGET_US,
             spread(door_wakes, "%.1f"), statistics.median(floor_wakes), TARGET_WAKES_PER_MINUTE,
             median, p99))
    return 0


sys.exit(main())

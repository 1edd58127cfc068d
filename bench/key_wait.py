"""Idle CPU of a caller sitting in a key wait, and key-to-echo latency.

The door runs with /S over a socketpair, as a BBS would run it; the caller
opens the line editor (A) and then sits idle, then types keys one at a time."""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import cpu_seconds, door_env, make_node  # noqa: E402

BUILD = os.path.abspath(os.environ.get("QUIPWAL_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
BINARY = os.path.join(BUILD, "quipwal")


def main():
    idle_seconds = float(os.environ.get("IDLE_SECONDS", "20"))
    keys = int(os.environ.get("KEYS", "200"))
    node = make_node()

    door, caller = door_env.start_on_socketpair(BINARY, ["/S", "/D" + node], node,
                                                stderr=subprocess.DEVNULL, new_session=False)
    try:
        if not caller.wait_for(b"dd Oneliner"):
            print("key_wait: the door did not show its menu")
            return 1
        time.sleep(0.5)
        caller.send(b"a")
        if not caller.wait_for(b"Say what?"):
            print("key_wait: the line editor did not open")
            return 1
        time.sleep(1.0)
        start_cpu, start = cpu_seconds(door.pid), time.time()
        time.sleep(idle_seconds)
        used = cpu_seconds(door.pid) - start_cpu
        wall = time.time() - start
        idle_pct = 100.0 * used / wall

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
        median = statistics.median(latencies)
        p99 = sorted(latencies)[int(len(latencies) * 0.99) - 1]
        print("idle CPU in a key wait: %.3f %% of one core over %.0f s (target <= 0.1 %%)"
              % (idle_pct, wall))
        print("key-to-echo latency: median %.3f ms, p99 %.3f ms over %d keys (target median < 1 ms)"
              % (median, p99, keys))
        print("FIGURE: idle CPU in a key wait = %.3f %% of a core [<= 0.1 %%] | key-to-echo latency = "
              "median %.3f ms, p99 %.3f ms [median < 1 ms]" % (idle_pct, median, p99))
        return 0
    finally:
        caller.close()
        door.wait(5)
        door.close()
        shutil.rmtree(node, ignore_errors=True)


sys.exit(main())

"""Start-up time: from starting the door (/S over a socketpair) to the first
byte reaching the caller, median of RUNS runs (default 20)."""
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

TARGET_MS = 100


def one(binary, node):
    caller, door_end = socket.socketpair()
    t0 = time.perf_counter()
    door = door_env.Door(binary, ["/S", "/D" + node], node, stdin=door_end, stdout=door_end,
                         stderr=subprocess.DEVNULL, new_session=False)
    door_end.close()
    r, _, _ = select.select([caller], [], [], 10)
    took = (time.perf_counter() - t0) * 1000.0 if r and caller.recv(1) else None
    caller.close()
    door.wait(5)
    door.close()
    return took


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(os.environ.get("RUNS", "20"))
    node = bench_util.make_node("quipwal-startup-")
    times = []
    for _ in range(runs):
        t = one(binary, node)
        if t is None:
            print("startup: no byte arrived within 10 s")
            return 1
        times.append(t)
    shutil.rmtree(node, ignore_errors=True)
    median = statistics.median(times)
    print("startup: exec to first byte on the caller's line: median %.2f ms, min %.2f, max %.2f "
          "over %d runs (target < %d ms)" % (median, min(times), max(times), runs, TARGET_MS))
    print("FIGURE: start-up, exec to first byte over /S = median %.2f ms of %d runs [< %d ms]"
          % (median, runs, TARGET_MS))
    return 0


sys.exit(main())

"""Many doors on one machine, and one caller flooding its door.

Doors: N doors at once (/S over socketpairs), each caller sitting in the line
editor's key wait (A at the menu): total CPU over an idle stretch, memory per
door (RSS), and the key-to-echo time of every door when all callers press a
key at the same moment. The menu (whose spinner waits 40 ms a frame by
design) is measured on its own.

Flood: one caller sends random bytes (no line ends, so the line editor keeps
taking them) at full speed: the door's memory is sampled meanwhile, and
closing the socket must end it promptly.

Used by bench/load.sh (full size) and tests/e2e/test_load.py (small).
QUIPWAL_COMPARE names a second door binary whose doors are measured the
same way in the same run, its memory printed beside the first's."""
import os
import random
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import cpu_seconds, door_env, make_node, pss_kb, rss_kb  # noqa: E402

MENU = b"dd Oneliner"
EDITOR = b"Say what?"
RSS_TARGET_KB = 2048
PSS_TARGET_KB = 150


class Door:
    """One door with its caller on a socketpair; mark is where the caller's
    current wait began in what it received."""

    def __init__(self, binary):
        self.node = make_node("quipwal-load-")
        self.door, self.line = door_env.start_on_socketpair(
            binary, ["/S", "/D" + self.node], self.node, stderr=subprocess.DEVNULL)
        self.line.sock.setblocking(False)
        self.sock = self.line.sock
        self.proc = self.door.proc
        self.mark = 0

    def close(self):
        self.line.close()
        self.door.wait(5)
        self.door.close()
        shutil.rmtree(self.node, ignore_errors=True)


def wait_all(doors, needle, timeout):
    """Reads every door until each has shown needle (after its mark); returns those that did not."""
    def shown(d):
        return needle in d.line.received[d.mark:]
    door_env.wait_lines([d.line for d in doors], lambda: all(shown(d) or d.line.closed
                                                              for d in doors), timeout)
    return [d for d in doors if not shown(d)]


def settle(doors, seconds):
    """Keeps reading (spinner frames) for a while."""
    door_env.wait_lines([d.line for d in doors], lambda: False, seconds)


def cpu_over(doors, seconds):
    """Percent of one core used by all doors together over `seconds`."""
    start = sum(cpu_seconds(d.proc.pid) for d in doors)
    t0 = time.time()
    settle(doors, seconds)
    used = sum(cpu_seconds(d.proc.pid) for d in doors) - start
    return 100.0 * used / (time.time() - t0)


def many_doors(binary, count, idle_seconds):
    """Starts count doors, measures them at the menu and in the key wait.
    Returns a dict of figures and the doors that failed a step."""
    doors = [Door(binary) for _ in range(count)]
    result = {"count": count, "failed": []}
    try:
        late = wait_all(doors, MENU, 60)
        result["failed"] += ["no menu: door %d" % doors.index(d) for d in late]
        settle(doors, 0.5)
        result["menu_cpu_pct"] = cpu_over(doors, idle_seconds)
        for d in doors:
            d.mark = len(d.line.received)
            d.line.send(b"a")
        late = wait_all(doors, EDITOR, 30)
        result["failed"] += ["no line editor: door %d" % doors.index(d) for d in late]
        settle(doors, 1.0)
        result["wait_cpu_pct"] = cpu_over(doors, idle_seconds)
        rss = [rss_kb(d.proc.pid) for d in doors]
        result["rss_kb_median"] = statistics.median(rss)
        result["rss_kb_max"] = max(rss)
        pss = [pss_kb(d.proc.pid) for d in doors]
        result["pss_kb_median"] = statistics.median(pss)
        result["pss_kb_max"] = max(pss)

        # Every caller presses a key at once; each echo's time is taken.
        for d in doors:
            d.mark = len(d.line.received)
        t0 = time.perf_counter()
        for d in doors:
            d.line.send(b"x")
        latency = {}
        end = time.time() + 10
        while len(latency) < count and time.time() < end:
            waiting = [d for d in doors if id(d) not in latency]
            r, _, _ = select.select([d.sock for d in waiting], [], [], 0.2)
            now = time.perf_counter()
            for d in waiting:
                if d.sock in r:
                    d.line.pump(0)
                    if b"x" in d.line.received[d.mark:]:
                        latency[id(d)] = (now - t0) * 1000.0
        result["failed"] += ["no echo: door %d" % i for i, d in enumerate(doors)
                             if id(d) not in latency]
        times = sorted(latency.values())
        result["echo_ms_max"] = times[-1] if times else None
        result["echo_ms_median"] = statistics.median(times) if times else None
        result["echo_within_10ms"] = sum(1 for t in times if t <= 10.0)
    finally:
        for d in doors:
            d.close()
    return result


def flood(binary, megabytes, seed=7):
    """One caller in the line editor sends random bytes at full speed, then
    hangs up. Returns (ok, rss_start_kb, rss_max_kb, seconds_to_end, sent)."""
    d = Door(binary)
    try:
        if wait_all([d], MENU, 30):
            return False, 0, 0, None, 0
        d.mark = len(d.line.received)
        d.line.send(b"a")
        if wait_all([d], EDITOR, 15):
            return False, 0, 0, None, 0
        rng = random.Random(seed)
        block = bytes(b for b in rng.randbytes(1 << 17) if b not in (10, 13))
        rss_start = rss_kb(d.proc.pid)
        rss_max = rss_start
        total = megabytes * 1024 * 1024
        sent = 0
        stop = threading.Event()

        def reader():  # the caller's terminal keeps taking the echoes
            while not stop.is_set():
                if not d.line.pump(0.1):
                    return
                d.line.received = d.line.received[-4096:]
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        last_sample = 0.0
        while sent < total:
            _, w, _ = select.select([], [d.sock], [], 1.0)
            if not w:
                if d.proc.poll() is not None:
                    break
                continue
            try:
                sent += d.sock.send(block[sent % len(block):][:65536])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                break
            if time.time() - last_sample > 0.1:
                last_sample = time.time()
                rss_max = max(rss_max, rss_kb(d.proc.pid))
        rss_max = max(rss_max, rss_kb(d.proc.pid))
        alive = d.proc.poll() is None
        stop.set()
        t.join()
        t0 = time.time()
        d.line.hang_up()
        took = time.time() - t0 if d.door.wait(10) is not None else None
        return alive, rss_start, rss_max, took, sent
    finally:
        d.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    count = int(os.environ.get("DOORS", "100"))
    idle = float(os.environ.get("IDLE_SECONDS", "10"))
    megabytes = int(os.environ.get("FLOOD_MB", "10"))
    r = many_doors(binary, count, idle)
    print("load: %d doors at the menu (spinner, 40 ms a frame by design): %.2f %% of one core together"
          % (count, r["menu_cpu_pct"]))
    print("load: %d doors in the key wait: %.3f %% of one core together (%.4f %% each; target <= 0.1 %% each)"
          % (count, r["wait_cpu_pct"], r["wait_cpu_pct"] / count))
    print("load: memory per door with %d running: RSS median %d KB, max %d KB (target <= %d KB); "
          "PSS median %d KB, max %d KB (target <= %d KB)"
          % (count, r["rss_kb_median"], r["rss_kb_max"], RSS_TARGET_KB, r["pss_kb_median"],
             r["pss_kb_max"], PSS_TARGET_KB))
    print("load: all %d callers press a key at once: %d echo within 10 ms; median %.2f ms, max %.2f ms (target: all within 10 ms)"
          % (count, r["echo_within_10ms"], r["echo_ms_median"] or -1, r["echo_ms_max"] or -1))
    for f in r["failed"]:
        print("load: FAILED " + f)
    compare = os.environ.get("QUIPWAL_COMPARE")
    if compare:
        # Another build of the door (main's, an older release) in the same
        # run, on the same machine a moment later: its memory beside this one's.
        c = many_doors(os.path.abspath(compare), count, idle)
        print("load: compared with %s: memory per door with %d running: RSS median %d KB, "
              "PSS median %d KB (this door: RSS %d KB, PSS %d KB)"
              % (compare, count, c["rss_kb_median"], c["pss_kb_median"], r["rss_kb_median"],
                 r["pss_kb_median"]))
        for f in c["failed"]:
            print("load: FAILED (compared door) " + f)
    alive, rss0, rss1, took, sent = flood(binary, megabytes)
    print("flood: %.1f MB of random bytes at full speed: door %s, RSS %d KB -> max %d KB, "
          "ended %s after the hang-up (target: flat memory, end within 2 s)"
          % (sent / 1048576.0, "kept up" if alive else "DIED", rss0, rss1,
             "%.2f s" % took if took is not None else "NEVER"))
    print("FIGURE: %d doors in the key wait = %.4f %% CPU each [<= 0.1 %% each] | "
          "memory per door with %d running = RSS %d KB, PSS %d KB [RSS <= %d KB, PSS <= %d KB] | "
          "%d doors press a key at once = %d/%d echo within 10 ms, max %.2f ms [all within 10 ms] | "
          "flood of %d MB = RSS +%d KB, end %s after hang-up [flat, < 2 s] | "
          "%d doors at the menu = %.3f %% CPU each [menu.sh: against its floor]"
          % (count, r["wait_cpu_pct"] / count, count, r["rss_kb_median"], r["pss_kb_median"],
             RSS_TARGET_KB, PSS_TARGET_KB, count, r["echo_within_10ms"], count,
             r["echo_ms_max"] or -1, megabytes, rss1 - rss0,
             "%.2f s" % took if took is not None else "never", count, r["menu_cpu_pct"] / count))
    return 0 if not r["failed"] and alive and took is not None else 1


if __name__ == "__main__":
    sys.exit(main())

"""The sysop's watcher: what it costs a door, how often it wakes, how fast a
key comes back through it.

The door runs with /S over a socketpair (no terminal of its own, as under a
BBS host); the caller opens the line editor (A) and sits idle. Measured:

- the door's idle CPU with no watcher, and with one connected;
- the watcher's wake-ups (voluntary context switches: each sleep in its poll
  is one) while the door's screen stands still, and per screen change while
  the caller types;
- key-to-screen latency through the watcher: a key typed on the watcher's
  terminal (a pseudo-terminal here) until the watcher has painted its echo
  there (door and watcher on this machine's loopback Unix socket)."""
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import cpu_seconds, door_env, make_node, voluntary_switches  # noqa: E402

BUILD = os.path.abspath(os.environ.get("QUIPWAL_BUILD", os.path.join(os.path.dirname(__file__), "..", "build")))
BINARY = os.path.join(BUILD, "quipwal")
SHOW_CURSOR = b"\x1b[?25h"


class Terminal:
    """The watcher on a pseudo-terminal of its own (its controlling terminal,
    in the foreground), as a sysop's ssh session or tmux pane would run it."""

    def __init__(self, node):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execv(BINARY, [BINARY, "--watch", node])
        self.seen = b""

    def read(self, timeout):
        """Reads what the watcher paints within timeout; False when nothing came."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return False
        try:
            self.seen += os.read(self.master, 65536)
        except OSError:
            return False
        return True

    def read_until(self, needle, timeout, start=0):
        end = time.time() + timeout
        while needle not in self.seen[start:]:
            left = end - time.time()
            if left <= 0 or not self.read(left):
                return needle in self.seen[start:]
        return True

    def drain_for(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.read(max(0.0, end - time.time()))

    def close(self):
        try:
            os.write(self.master, b"\x1d")  # Ctrl-]: detach
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.master)


def idle_cpu(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.time()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.time() - start)


def main():
    idle_seconds = float(os.environ.get("IDLE_SECONDS", "10"))
    keys = int(os.environ.get("KEYS", "200"))
    node = make_node()
    door, caller = door_env.start_on_socketpair(BINARY, ["/S", "/D" + node], node,
                                                stderr=subprocess.DEVNULL, new_session=False)
    term = None
    try:
        if not caller.wait_for(b"dd Oneliner"):
            print("watch: the door did not show its menu")
            return 1
        caller.send(b"a")
        if not caller.wait_for(b"Say what?"):
            print("watch: the line editor did not open")
            return 1
        time.sleep(1.0)
        alone = idle_cpu(door.pid, idle_seconds)

        term = Terminal(node)
        if not term.read_until(b"Say what?", 10):
            print("watch: the watcher did not paint the door's screen")
            return 1
        time.sleep(1.0)
        term.read(0.1)
        # Idle with a watcher: the door's CPU, the watcher's wake-ups. A
        # minute of the status line turning over is a change of the screen.
        before = voluntary_switches(term.pid)
        start_cpu, start = cpu_seconds(door.pid), time.time()
        term.drain_for(idle_seconds)
        watched = 100.0 * (cpu_seconds(door.pid) - start_cpu) / (time.time() - start)
        idle_wakeups = voluntary_switches(term.pid) - before

        # The caller types: each echo is one change of the screen.
        changes = 50
        before = voluntary_switches(term.pid)
        for i in range(changes):
            mark = len(caller.received)
            caller.send(b"y" if i % 2 == 0 else b"\b")
            caller.wait_bytes(mark + 1, 2.0)
            term.drain_for(0.02)
        term.drain_for(0.2)
        per_change = (voluntary_switches(term.pid) - before) / changes

        # The sysop types on the watcher's terminal; the echo comes back painted there.
        latencies = []
        for i in range(keys):
            key = b"x" if i % 2 == 0 else b"\x7f"
            mark = len(term.seen)
            t0 = time.perf_counter()
            os.write(term.master, key)
            if not term.read_until(SHOW_CURSOR, 2.0, start=mark):
                print("watch: no repaint within 2 s")
                return 1
            latencies.append((time.perf_counter() - t0) * 1000.0)
            term.drain_for(0.005)
        median = statistics.median(latencies)
        p99 = sorted(latencies)[int(len(latencies) * 0.99) - 1]

        print("idle CPU of the door in a key wait: %.3f %% of a core with no watcher, "
              "%.3f %% with one (%.0f s each)" % (alone, watched, idle_seconds))
        print("the watcher's wake-ups: %d in %.0f s of a still screen; %.2f per screen change "
              "over %d changes" % (idle_wakeups, idle_seconds, per_change, changes))
        print("key-to-screen latency through the watcher: median %.3f ms, p99 %.3f ms over %d keys"
              % (median, p99, keys))
        print("FIGURE: door idle CPU, no watcher = %.3f %% [<= 0.1 %%] | door idle CPU, one watcher = "
              "%.3f %% [<= 0.1 %%] | watcher wake-ups, still screen = %d in %.0f s [0] | "
              "watcher wake-ups per screen change = %.2f [<= 1] | key-to-screen through the watcher = "
              "median %.3f ms, p99 %.3f ms [median < 2 ms]"
              % (alone, watched, idle_wakeups, idle_seconds, per_change, median, p99))
        return 0
    finally:
        if term is not None:
            term.close()
        caller.close()
        door.wait(5)
        door.close()
        shutil.rmtree(node, ignore_errors=True)


sys.exit(main())

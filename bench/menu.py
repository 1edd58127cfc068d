"""The door at the menu against its floor, with 1, 100 and 500 doors at once
(COUNTS, default "1,100,500"): as many doors sit at the menu, their spinners
turning, as floor programs run beside them (bench_floor_menu: one poll for a
key and one 17-byte frame per 40 ms, the least a spinner on a line costs),
all on socketpairs whose callers keep reading. Doors and floors are started
in turns and pinned to the same CPUs (bench_util.measured_cpus), the reading
side kept off them. Each size is measured in ROUNDS rounds (default 5) of
ROUND_SECONDS (default 3): a round's figure is the median CPU per second of
the doors over that of the floors, from /proc/<pid>/schedstat; printed are
the median, least and greatest round, each size's frames per second (a door
that drew fewer frames would look cheaper than it is) and the load."""
import os
import resource
import selectors
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import (cpu_seconds, keep_off, load_text, make_node, measured_cpus,  # noqa: E402
                        spread, start_pinned)

MENU = b"dd Oneliner"
FRAME = b"\x1b[23;"  # twice in every frame, door's and floor's alike
TARGET_RATIO = 1.15


class Reader:
    """Every caller's end of the size being measured, read as it comes (one
    epoll set, so a thousand lines are no trouble); keeps only what the
    benchmark looks for: whether the menu came, and how many frames."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.seen = {}  # line -> bytes until the menu came, then None
        self.frames = {}

    def add(self, line):
        line.sock.setblocking(False)
        self.sel.register(line.sock, selectors.EVENT_READ, line)
        self.seen[line] = b""
        self.frames[line] = 0

    def shown(self, line):
        return self.seen[line] is None

    def read_for(self, seconds, done=lambda: False):
        end = time.time() + seconds
        while not done() and time.time() < end:
            for key, _ in self.sel.select(min(0.1, max(0.0, end - time.time()))):
                line = key.data
                try:
                    data = line.sock.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.sel.unregister(line.sock)
                    line.closed = True
                    continue
                self.frames[line] += data.count(FRAME)
                if self.seen[line] is not None:
                    self.seen[line] = (self.seen[line] + data)[-4096:]
                    if MENU in self.seen[line] or self.frames[line] > 2:
                        self.seen[line] = None

    def close(self):
        self.sel.close()


def measure(binary, floor, count, rounds, seconds, cpus):
    node = make_node("quipwal-menu-")
    doors, floors = [], []
    reader = Reader()
    try:
        # Started in turns, so neither kind gets the quieter moments.
        for _ in range(count):
            doors.append(start_pinned(binary, ["/S", "/D" + node], node, cpus))
            floors.append(start_pinned(floor, [], node, cpus))
            reader.add(doors[-1][1])
            reader.add(floors[-1][1])
        lines = [line for _, line in doors + floors]
        reader.read_for(60, lambda: all(reader.shown(line) for line in lines))
        if not all(reader.shown(line) for line in lines):
            return None, "not every door showed its menu"
        reader.read_for(2.0)  # settle into the spinner
        procs = [p for p, _ in doors + floors]
        ratios, door_us, floor_us, door_fps, floor_fps = [], [], [], [], []
        for _ in range(rounds):
            start = {p.pid: cpu_seconds(p.pid) for p in procs}
            frames = dict(reader.frames)
            t0 = time.time()
            reader.read_for(seconds)
            wall = time.time() - t0
            if any(p.poll() is not None for p in procs):
                return None, "a door or a floor program ended during the run"
            used = {p.pid: (cpu_seconds(p.pid) - start[p.pid]) / wall * 1e6 for p in procs}
            d = statistics.median(used[p.pid] for p, _ in doors)
            f = statistics.median(used[p.pid] for p, _ in floors)
            ratios.append(d / f)
            door_us.append(d)
            floor_us.append(f)
            for group, into in ((doors, door_fps), (floors, floor_fps)):
                drawn = sum(reader.frames[line] - frames[line] for _, line in group) / 2
                into.append(drawn / wall / count)
        return (ratios, door_us, floor_us, door_fps, floor_fps), None
    finally:
        reader.close()
        for p, line in doors + floors:
            line.close()
            p.wait(5)
            p.close()
        shutil.rmtree(node, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    counts = [int(c) for c in os.environ.get("COUNTS", "1,100,500").split(",")]
    rounds = max(1, int(os.environ.get("ROUNDS", "5")))
    seconds = float(os.environ.get("ROUND_SECONDS", "3"))
    cpus = measured_cpus()
    keep_off(cpus)
    # Two sockets a size's door and floor, held here.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 4 * max(counts) + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    figures = []
    for count in counts:
        before = load_text()
        result, failure = measure(binary, floor, count, rounds, seconds, cpus)
        if failure:
            print("menu: %d doors: %s" % (count, failure))
            return 1
        ratios, door_us, floor_us, door_fps, floor_fps = result
        print("menu: %d doors and %d floor programs side by side on CPUs %s, %d rounds of %.0f s"
              " (%s before, %s after)" % (count, count, ",".join(map(str, cpus)), rounds, seconds,
                                          before, load_text()))
        print("menu:   door / floor, round by round: %s" % ", ".join("%.2f" % r for r in ratios))
        print("menu:   door  %s us of CPU per second (median of the doors; median round, "
              "least-greatest), %.1f frames a second" % (spread(door_us, "%.0f"),
                                                        statistics.median(door_fps)))
        print("menu:   floor %s us of CPU per second, %.1f frames a second"
              % (spread(floor_us, "%.0f"), statistics.median(floor_fps)))
        figures.append("menu CPU against floor, %d door%s = %s (door %.0f us/s, floor %.0f us/s) "
                       "[<= %.2f]" % (count, "" if count == 1 else "s", spread(ratios),
                                      statistics.median(door_us), statistics.median(floor_us),
                                      TARGET_RATIO))
    print("FIGURE: " + " | ".join(figures))
    return 0


sys.exit(main())

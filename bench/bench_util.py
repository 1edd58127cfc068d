"""Pieces only the benchmarks need: a process's CPU time and memory. The
node directory, the door on a socketpair and the caller's reading loop come
from the end-to-end tests' shared module (tests/e2e/door_env.py), imported
from here by path."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import door_env  # noqa: E402,F401  (re-exported for the benchmarks)

TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024

# The benchmarks' caller and BBS: DOOR.SYS on COM1, ANSI, 60 minutes.
BENCH_CALLER = {"bbs": "Bench BBS", "name": "Bench Caller", "city": "Benchville"}


def make_node(prefix="quipwal-bench-"):
    """A node directory for a remote caller: quipwal.cfg names DOOR.SYS (COM1, ANSI, 60 minutes)."""
    return door_env.remote_node(prefix=prefix, **BENCH_CALLER)


def cpu_seconds(pid):
    """Time on a CPU, from the scheduler's nanosecond count when there is one."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kb(pid):
    with open("/proc/%d/statm" % pid) as f:
        return int(f.read().split()[1]) * PAGE_KB


def pss_kb(pid):
    """Proportional set size: each shared page counted as its share among the
    processes that map it, so with many doors it is what one more door costs."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


class MachineLoad:
    """How busy the whole machine was between its making and note(): the
    load average at both ends and the share of all cores' time that was not
    idle (from /proc/stat), so a figure can be read beside it."""

    def __init__(self):
        self.cores = os.cpu_count() or 1
        self.load_start = self._load()
        self.busy_start = self._busy()

    @staticmethod
    def _load():
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])

    @staticmethod
    def _busy():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        idle = fields[3] + (fields[4] if len(fields) > 4 else 0)  # idle and iowait
        return sum(fields) - idle, sum(fields)

    def note(self):
        busy, total = self._busy()
        share = 100.0 * (busy - self.busy_start[0]) / max(1, total - self.busy_start[1])
        return "%d cores, %.0f %% busy, load average %.1f -> %.1f" % (
            self.cores, share, self.load_start, self._load())

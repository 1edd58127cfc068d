"""Pieces only the benchmarks need: a process's CPU time, memory and sleeps,
the machine's load, and the CPUs a door and its floor are pinned to. The
node directory, the door on a socketpair and the caller's reading loop come
from the end-to-end tests' shared package (tests/e2e/door_env), imported
from here by path."""
import os
import statistics
import subprocess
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


def load_text():
    """The machine's load averages now, for a benchmark's lines."""
    return "load %.1f %.1f %.1f" % os.getloadavg()


def spread(values, fmt="%.2f"):
    """"median (min-max)" of a list of figures."""
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values),
                                                   max(values))


def measured_cpus():
    """The CPUs the measured programs are pinned to, so that a door and its
    floor share the same ones and what else runs there falls on both alike:
    BENCH_CPUS ("6,7" or "6-7"), else the last two this process may use (all
    of them on a machine of two or fewer)."""
    text = os.environ.get("BENCH_CPUS", "")
    if text:
        cpus = set()
        for part in text.split(","):
            low, _, high = part.partition("-")
            cpus.update(range(int(low), int(high or low) + 1))
        return sorted(cpus)
    mine = sorted(os.sched_getaffinity(0))
    return mine[-2:] if len(mine) > 2 else mine


def pin_to(cpus):
    """For preexec_fn: the child runs on these CPUs only."""
    return lambda: os.sched_setaffinity(0, cpus)


def start_pinned(binary, args, node, cpus):
    """A door (/S in args) or a floor program on a socketpair, pinned to cpus,
    its standard error dropped. Returns (Door, Line)."""
    return door_env.start_on_socketpair(binary, args, node, stderr=subprocess.DEVNULL,
                                        preexec_fn=pin_to(cpus))


def voluntary_switches(pid):
    """A process's sleeps that ended (each wait in a poll is one)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def keep_off(cpus):
    """Moves this process (the benchmark's reading side) off the measured
    CPUs where others are left, so the measured ones run only what is measured."""
    rest = set(os.sched_getaffinity(0)) - set(cpus)
    if rest:
        os.sched_setaffinity(0, rest)

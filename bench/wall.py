"""The first screen against the list's length: from starting the door (/S
over a socketpair) to its menu's words on the caller's line, with

- a 1 KB list,
- a 100 MB list that has not changed since the door last found it normal,
- the same kind of 100 MB list changed (touched) before every start,

beside a floor program that reads the whole 100 MB list in 64 KB blocks and
writes a first screen (bench_floor_wall), and the line-end check's scanning
speed in memory (bench_line_check) beside memchr's. Every kind runs in every
round, in an order that turns each round, for ROUNDS rounds (default 9, at
least 5); the two starts of about a millisecond (1 KB, 100 MB unchanged)
run QUICK_RUNS times a round (default 5), in turns with the rest, so their
medians are as steady as the long ones'. Min, median and max of each, the
ratios of the medians beside their targets, and the machine's load
meanwhile. QUIPWAL_BEFORE names another door binary measured in the same
rounds on the same lists (before and after a change, in one run)."""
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

MENU = b"dd Oneliner"
BIG = 100 << 20
UNCHANGED_TARGET = 1.2  # 100 MB unchanged / 1 KB
CHANGED_TARGET = 2.0    # 100 MB changed / floor
SCAN_TARGET_GBPS = 5.0
HEAD = b'<?xml version="1.0"?>\r\n<oneliners>\r\n'


def group(i):
    return (b"  <oneliner>\r\n    <id>%d</id>\r\n    <text>One-liner number %d on the wall</text>\r\n"
            b"    <alias>Caller %d</alias>\r\n    <bbsname>Bench BBS</bbsname>\r\n"
            b"    <posted>2026-12-01</posted>\r\n  </oneliner>\r\n" % (i, i, i % 97))


def write_list(path, size):
    """A normal list (CR LF ends) of about size bytes."""
    with open(path, "wb") as f:
        written = f.write(HEAD)
        chunk = b"".join(group(i) for i in range(1000))
        while written + len(chunk) < size:
            written += f.write(chunk)
        i = 0
        while written < size:
            written += f.write(group(i))
            i += 1
        f.write(b"</oneliners>\r\n")


def first_screen_ms(command, node):
    """Milliseconds from starting command on a socketpair to the menu's
    words on its line, or None when they did not come within 30 s."""
    caller, theirs = socket.socketpair()
    t0 = time.perf_counter()
    proc = door_env.Door(command[0], command[1:], node, stdin=theirs, stdout=theirs,
                         stderr=subprocess.DEVNULL, new_session=False)
    theirs.close()
    got = b""
    took = None
    end = t0 + 30
    while time.perf_counter() < end:
        r, _, _ = select.select([caller], [], [], max(0.0, end - time.perf_counter()))
        if not r:
            break
        data = caller.recv(65536)
        if not data:
            break
        got += data
        if MENU in got[-4096:]:
            took = (time.perf_counter() - t0) * 1000.0
            break
    caller.close()  # the caller hangs up: the door ends
    proc.wait(10)
    proc.close()
    return took


def line_check_gbps(program):
    out = subprocess.run([program], capture_output=True, text=True, timeout=120).stdout.split()
    return float(out[2]), float(out[5])  # "line_check: check G GB/s memchr G GB/s"


def spread(values):
    return "min %.2f, median %.2f, max %.2f" % (min(values), statistics.median(values),
                                                max(values))


def main():
    door = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    checker = os.path.abspath(sys.argv[3])
    before = os.environ.get("QUIPWAL_BEFORE")
    rounds = max(5, int(os.environ.get("ROUNDS", "9")))
    quick = max(1, int(os.environ.get("QUICK_RUNS", "5")))
    small = bench_util.make_node("quipwal-wall-small-")
    unchanged = bench_util.make_node("quipwal-wall-unchanged-")
    changed = bench_util.make_node("quipwal-wall-changed-")
    nodes = (small, unchanged, changed)
    try:
        write_list(os.path.join(small, "oneliners.xml"), 1024)
        for node in (unchanged, changed):
            write_list(os.path.join(node, "oneliners.xml"), BIG)
        changed_list = os.path.join(changed, "oneliners.xml")
        binaries = [("door", door)] + ([("before", os.path.abspath(before))] if before else [])
        kinds = []
        # (name, command, node, a list to touch first, runs a round)
        for name, binary in binaries:
            kinds += [("%s 1 KB" % name, [binary, "/S", "/D" + small], small, None, quick),
                      ("%s 100 MB unchanged" % name, [binary, "/S", "/D" + unchanged], unchanged,
                       None, quick),
                      ("%s 100 MB changed" % name, [binary, "/S", "/D" + changed], changed,
                       changed_list, 1)]
        kinds.append(("floor 100 MB", [floor, changed_list], changed, None, 1))
        # The door finds the unchanged list normal once (a second apart from
        # its writing, so the record of it is not left out as too recent),
        # and every list is in the page cache for every kind.
        time.sleep(1.1)
        for _, command, node, _, _ in kinds:
            first_screen_ms(command, node)
        load = bench_util.MachineLoad()
        times = {k[0]: [] for k in kinds}
        check, scan = [], []
        for r in range(rounds):
            turn = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
            for k in range(quick):
                for name, command, node, touch, runs in turn:
                    if k >= runs:
                        continue
                    if touch:
                        os.utime(touch)  # changed since the door last looked
                    t = first_screen_ms(command, node)
                    if t is None:
                        print("wall: no first screen from %s" % name)
                        return 1
                    times[name].append(t)
            c, s = line_check_gbps(checker)
            check.append(c)
            scan.append(s)
        load_note = load.note()
    finally:
        for node in nodes:
            shutil.rmtree(node, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("wall: start to the menu's words on the caller's line, %d interleaved rounds, in ms:"
          % rounds)
    for name, _, _, _, _ in kinds:
        print("wall:   %-26s %s (%d runs)" % (name, spread(times[name]), len(times[name])))
    print("wall: line-end check in memory, GB/s: %s; memchr over the same bytes: %s"
          % (spread(check), spread(scan)))
    unchanged_ratio = med["door 100 MB unchanged"] / med["door 1 KB"]
    changed_ratio = med["door 100 MB changed"] / med["floor 100 MB"]
    check_gbps = statistics.median(check)
    print("wall: 100 MB unchanged / 1 KB = %.2f (target <= %.1f); 100 MB changed / floor = %.2f "
          "(target <= %.1f); check %.1f GB/s (target >= %.0f GB/s)"
          % (unchanged_ratio, UNCHANGED_TARGET, changed_ratio, CHANGED_TARGET, check_gbps,
             SCAN_TARGET_GBPS))
    if before:
        print("wall: before: 1 KB %.2f ms, 100 MB unchanged %.2f ms (%.2f of 1 KB), 100 MB changed "
              "%.2f ms (%.2f of the floor)"
              % (med["before 1 KB"], med["before 100 MB unchanged"],
                 med["before 100 MB unchanged"] / med["before 1 KB"], med["before 100 MB changed"],
                 med["before 100 MB changed"] / med["floor 100 MB"]))
    print("wall: machine: %s" % load_note)
    print("FIGURE: first screen, 100 MB unchanged / 1 KB = %.2f (%.2f ms / %.2f ms) [<= %.1f] | "
          "first screen, 100 MB changed / floor = %.2f (%.2f ms / %.2f ms) [<= %.1f] | "
          "line-end check = %.1f GB/s (memchr %.1f GB/s) [>= %.0f GB/s] | machine = %s [-]"
          % (unchanged_ratio, med["door 100 MB unchanged"], med["door 1 KB"], UNCHANGED_TARGET,
             changed_ratio, med["door 100 MB changed"], med["floor 100 MB"], CHANGED_TARGET,
             check_gbps, statistics.median(scan), SCAN_TARGET_GBPS, load_note))
    return 0


sys.exit(main())

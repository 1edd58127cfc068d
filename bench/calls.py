"""System calls of the door, read from strace: every call from exec to the
first byte on the caller's line (/S over a socketpair), beside those of a
floor program that writes one byte as soon as it runs (bench_floor_first_byte,
linked as the door is), and the calls per spinner frame at the menu, beside
the floor program's (bench_floor_menu: one poll and one write per frame).
Prints the door's listings, runs of the same call folded into one line with
a count. Counts, not times: the same on a loaded machine as on a quiet one."""
import collections
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import door_env, make_node  # noqa: E402

MENU = b"dd Oneliner"
# "PID HH:MM:SS.micro name(args) = result", strace -f -tt.
CALL = re.compile(r"^(\d+) +(\d+:\d+:\d+\.\d+) (\w+)\((.*)\) += (.*)$")
OUT = re.compile(r"^(1|STDOUT_FILENO),")
FRAME_TARGET = 3  # the wait, the line's send queue, the frame
FIRST_BYTE_TARGET = 60


def trace(command, node, log, menu_seconds):
    """Runs command under strace on a socketpair caller: until the menu, then
    menu_seconds at it, then Q and to its end (a floor program ends at the Q)."""
    door, caller = door_env.start_on_socketpair(
        "strace", ["-f", "-qq", "-tt", "-s", "24", "-o", log] + command, node,
        stderr=subprocess.DEVNULL)
    try:
        caller.wait_until(lambda: MENU in caller.received or b"H\x1b[23;" in caller.received, 20)
        end = time.time() + menu_seconds
        while time.time() < end:
            caller.pump(0.05)
        caller.send(b"Q", ignore_closed=True)  # a program that wrote one byte has ended
        caller.wait_for(b"\x1b[0m", 20)
        door.wait(20)
    finally:
        caller.close()
        door.close()


def calls(log):
    out = []
    with open(log, errors="replace") as f:
        for line in f:
            m = CALL.match(line.rstrip("\n"))
            if m:
                out.append((m.group(3), m.group(4), m.group(5)))
    return out


def is_output(call):
    name, args, _ = call
    return name in ("write", "sendto", "writev", "send") and OUT.match(args) is not None


def shape(call):
    """A call with the numbers that vary from one call of a run to the next
    taken out, so a run folds into one line."""
    name, args, result = call
    args = re.sub(r"^\d+,", "N,", args) if name == "fcntl" else args
    args = re.sub(r"0x[0-9a-f]+", "0x...", args)
    result = re.sub(r"0x[0-9a-f]+", "0x...", result)
    return "%s(%s) = %s" % (name, args, result)


def fold(seq):
    lines = []
    for s in seq:
        if lines and lines[-1][0] == s:
            lines[-1][1] += 1
        else:
            lines.append([s, 1])
    return ["%s%s" % (s, "   x%d" % n if n > 1 else "") for s, n in lines]


def before_first_byte(trace_calls):
    head = []
    for c in trace_calls:
        head.append(c)
        if is_output(c):
            break
    return head


def per_frame(trace_calls):
    """Calls per spinner frame in the steady state at the menu: from the
    second frame on, up to the last frame before the key came."""
    outs = [i for i, c in enumerate(trace_calls) if is_output(c)]
    frames = [i for i in outs if trace_calls[i][2].strip() in ("17", "8", "9")]
    key = next((i for i, c in enumerate(trace_calls)
                if c[0] in ("read", "recvfrom") and c[1].startswith("0,") and c[2] == "1"), None)
    if key is not None:
        frames = [i for i in frames if i < key]
    if len(frames) < 3:
        return None, 0
    window = trace_calls[frames[1] + 1:frames[-1] + 1]
    drawn = len(frames) - 2
    counts = collections.Counter(c[0] for c in window)
    return counts, drawn


def traced_runs(binary, floor=None, menu_seconds=2.0, first_byte_floor=None):
    """The door's calls on its second start in a fresh node (the first
    leaves the list file as every later start finds it), and the floor
    program's, or None without a floor; with first_byte_floor, also that
    program's calls (a third value)."""
    node = make_node("quipwal-calls-")
    try:
        door_log = os.path.join(node, "door.strace")
        floor_log = os.path.join(node, "floor.strace")
        trace([binary, "/S", "/D" + node], node, door_log, 0.2)
        trace([binary, "/S", "/D" + node], node, door_log, menu_seconds)
        door = calls(door_log)
        fl = None
        if floor:
            trace([floor], node, floor_log, menu_seconds)
            fl = calls(floor_log)
        if first_byte_floor is None:
            return door, fl
        first_log = os.path.join(node, "first.strace")
        trace([first_byte_floor], node, first_log, 0)
        return door, fl, calls(first_log)
    finally:
        shutil.rmtree(node, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    first_floor = os.path.abspath(sys.argv[3])
    if not shutil.which("strace"):
        print("calls: strace is not installed")
        return 1
    door, fl, first = traced_runs(binary, floor, first_byte_floor=first_floor)

    head = before_first_byte(door)
    floor_head = before_first_byte(first)
    print("calls: before the first byte on the caller's line, %d system calls (the floor "
          "program: %d; target at most %d):" % (len(head), len(floor_head), FIRST_BYTE_TARGET))
    for line in fold(shape(c) for c in head):
        print("calls:   " + line)
    counts, frames = per_frame(door)
    fcounts, fframes = per_frame(fl)
    if counts is None or fcounts is None:
        print("calls: too few spinner frames seen")
        return 1
    n = sum(counts.values()) / frames
    fn = sum(fcounts.values()) / fframes
    print("calls: per spinner frame at the menu (%d frames): %.2f system calls" % (frames, n))
    for name, k in counts.most_common():
        print("calls:   %-12s %.2f" % (name, k / frames))
    print("calls: the floor program, per frame (%d frames): %.2f" % (fframes, fn))
    for name, k in fcounts.most_common():
        print("calls:   %-12s %.2f" % (name, k / fframes))
    print("FIGURE: system calls per menu frame = %.2f (floor %.2f) [<= %d: the wait, the send queue, "
          "the frame] | system calls before the first byte = %d (floor %d) [<= %d]"
          % (n, fn, FRAME_TARGET, len(head), len(floor_head), FIRST_BYTE_TARGET))
    return 0


if __name__ == "__main__":
    sys.exit(main())

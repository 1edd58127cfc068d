"""Write calls per menu screen on a /S line (a socketpair caller), counted
with strace: how many system calls carried the bytes of the first menu
screen (up to its prompt), and for the whole call."""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_util import door_env, make_node  # noqa: E402

BUILD = os.environ.get("QUIPWAL_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
BINARY = os.path.abspath(os.path.join(BUILD, "quipwal"))
PROMPT = b"dd Oneliner"
TARGET = 5
CALL = re.compile(r"^(?:\d+ +)?(write|sendto|writev|send)\(1, .*\) = (\d+)$")


def calls(log):
    out = []
    with open(log) as f:
        for line in f:
            m = CALL.match(line.strip())
            if m:
                out.append(int(m.group(2)))
    return out


def main():
    if not shutil.which("strace"):
        print("write_calls: strace is not installed")
        return 1
    d = make_node()
    log = os.path.join(d, "strace.log")
    door, caller = door_env.start_on_socketpair(
        "strace", ["-f", "-qq", "-s", "0", "-e", "trace=write,writev,sendto,send", "-o", log,
                   BINARY, "/S", "/D" + d], d, stderr=subprocess.DEVNULL)
    if not caller.wait_for(PROMPT):
        print("write_calls: the menu never arrived")
        door.close()
        return 1
    screen_bytes = caller.received.index(PROMPT) + len(PROMPT)
    time.sleep(0.3)
    sizes = calls(log)
    total, n = 0, 0
    for size in sizes:
        if total >= screen_bytes:
            break
        total += size
        n += 1
    caller.send(b"Q")
    caller.wait_for(b"\x1b[0m", 20)
    door.wait(20)
    door.close()
    all_sizes = calls(log)
    caller.close()
    shutil.rmtree(d, ignore_errors=True)
    print("write_calls: first menu screen: %d write calls for %d bytes (target: at most %d)"
          % (n, screen_bytes, TARGET))
    print("write_calls: whole call (menu, credits, 100-step progress bar, spinner): "
          "%d write calls for %d bytes" % (len(all_sizes), sum(all_sizes)))
    print("FIGURE: write calls for the first menu screen = %d for %d bytes [<= %d]"
          % (n, screen_bytes, TARGET))
    return 0 if n <= TARGET else 1


sys.exit(main())

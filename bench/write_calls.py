"""Write calls per menu screen on a /S line (a socketpair caller), counted
with strace: how many system calls carried the bytes of the first menu
screen (up to its prompt), and for the whole call; for a code page 437
caller and for a UTF-8 caller (/U), whose screen is longer in bytes but must
take no more calls. The wall holds 14 one-liners with letters and lines.

first_screen() is shared with tests/e2e/test_write_calls.py."""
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
# A wall with letters and lines, so that a UTF-8 caller's screen is longer.
MIXED_LIST = ('<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n' + "".join(
    "  <oneliner>\n    <id>%d</id>\n    <text>Café ╔═╗ ░▒▓ ½ number %d</text>\n"
    "    <alias>Zoë</alias>\n    <bbsname>Box BBS</bbsname>\n    <posted>2026</posted>\n"
    "  </oneliner>\n" % (i, i) for i in range(1, 15)) + "</oneliners>\n").encode()
CALL = re.compile(r"^(?:\d+ +)?(write|sendto|writev|send)\(1, .*\) = (\d+)$")


def calls(log):
    out = []
    with open(log) as f:
        for line in f:
            m = CALL.match(line.strip())
            if m:
                out.append(int(m.group(2)))
    return out


def first_screen(binary, extra_args=(), list_bytes=None):
    """One call under strace (with list_bytes as the list, when given), quit
    at the menu. Returns a dict: "calls" and "bytes" of the first menu screen,
    "all_calls" and "all_bytes" of the whole call, "screen" (the first
    screen's bytes); None when the menu never came."""
    d = make_node()
    if list_bytes is not None:
        with open(os.path.join(d, "oneliners.xml"), "wb") as f:
            f.write(list_bytes)
    log = os.path.join(d, "strace.log")
    door, caller = door_env.start_on_socketpair(
        "strace", ["-f", "-qq", "-s", "0", "-e", "trace=write,writev,sendto,send", "-o", log,
                   binary, "/S", "/D" + d] + list(extra_args), d, stderr=subprocess.DEVNULL)
    try:
        if not caller.wait_for(PROMPT):
            return None
        screen_bytes = caller.received.index(PROMPT) + len(PROMPT)
        time.sleep(0.3)
        total, n = 0, 0
        for size in calls(log):
            if total >= screen_bytes:
                break
            total += size
            n += 1
        caller.send(b"Q")
        caller.wait_for(b"\x1b[0m", 20)
        door.wait(20)
        all_sizes = calls(log)
        return {"calls": n, "bytes": screen_bytes, "all_calls": len(all_sizes),
                "all_bytes": sum(all_sizes), "screen": caller.received[:screen_bytes]}
    finally:
        door.close()
        caller.close()
        shutil.rmtree(d, ignore_errors=True)


def main():
    if not shutil.which("strace"):
        print("write_calls: strace is not installed")
        return 1
    runs = {"code page 437": first_screen(BINARY, list_bytes=MIXED_LIST),
            "UTF-8 (/U)": first_screen(BINARY, ["/U"], list_bytes=MIXED_LIST)}
    if None in runs.values():
        print("write_calls: the menu never arrived")
        return 1
    for name, r in runs.items():
        print("write_calls: %s caller: first menu screen: %d write calls for %d bytes "
              "(target: at most %d)" % (name, r["calls"], r["bytes"], TARGET))
        print("write_calls: %s caller: whole call (menu, credits, 100-step progress bar, "
              "spinner): %d write calls for %d bytes" % (name, r["all_calls"], r["all_bytes"]))
    cp, u = runs["code page 437"], runs["UTF-8 (/U)"]
    print("FIGURE: write calls for the first menu screen = %d for %d bytes [<= %d] | "
          "with /U = %d for %d bytes [<= %d]"
          % (cp["calls"], cp["bytes"], TARGET, u["calls"], u["bytes"], cp["calls"]))
    return 0 if cp["calls"] <= TARGET and u["calls"] <= cp["calls"] else 1


if __name__ == "__main__":
    sys.exit(main())

"""Call supervision through the real binary: the status line on row 25 of the
sysop's screen (in tmux) while a remote caller sits in the menu, and a short
time limit ending the call (the clock sped up with faketime)."""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def status_line_and_time_out():
    node = door_env.remote_node(minutes=1, name="Status Tester")
    caller = door_env.SocketCaller()
    prefix = ""
    if shutil.which("faketime"):
        # ASan refuses to start behind another preloaded library unless told not to mind.
        prefix = "ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '+0 x10'"
    cmd = caller.command(BINARY, ["/S", "/N3", "/D" + node], prefix=prefix)
    with door_env.Tmux("%s; echo EXIT=$?; sleep 30" % cmd, node) as tmux:
        caller.accept()
        check(caller.wait_for("dd Oneliner", 15), "the caller did not get the menu")
        rows = door_env.wait_for(
            lambda: [r for r in tmux.capture() if "Node #3" in r and "Time Left:" in r], 10)
        check(rows, "no status line in the sysop's pane: %r" % tmux.capture())
        if rows:
            row = tmux.capture()[24]
            check(row.startswith(" Node #3"), "status line not on the last row: %r" % row)
            check("Status Tester" in row and "ALT-C to Chat" in row, "status line text: %r" % row)
            check(re.search(r"Time Left:\s+[01]  mins", row), "minutes field: %r" % row)
            colours = tmux.capture_escapes().split("\n")[24]
            check("\x1b[" in colours, "status line has no colours: %r" % colours)
        # One minute of sped-up time later the call ends with exit code 0.
        def ended_yet():
            caller.pump()  # keep reading, so the door never blocks on a full line
            return any("EXIT=" in r for r in tmux.capture())
        ended = door_env.wait_for(ended_yet, 40)
        screen = tmux.capture()
        check(ended and any("EXIT=0" in r for r in screen), "time-out end: %r" % screen)
        check(any("You ran out of time!" in r for r in screen),
              "the time-out message is not on the sysop's screen: %r" % screen)
        while caller.pump():
            pass
        check(b"You ran out of time!" not in caller.received,
              "the caller received the sysop's time-out message")
    caller.close()


status_line_and_time_out()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("1 passed, 0 failed")

"""Call supervision through the real binary: the status line on row 25 of the
sysop's screen (in tmux) while a remote caller sits in the menu, a short
time limit ending the call (the clock sped up with faketime), and the wall
clock stepped back and forward during a call (libfaketime), which neither
ends the call nor gives or takes time."""
import re
import shutil
import time

from door_env import MENU_PROMPT, wait_for


def test_status_line_and_time_out(binary, nodes, tmux, socket_caller):
    node = nodes.remote(minutes=1, name="Status Tester")
    caller = socket_caller()
    prefix = ""
    if shutil.which("faketime"):
        # ASan refuses to start behind another preloaded library unless told not to mind.
        prefix = "ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '+0 x10'"
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/N3", "/D" + node],
                                                          prefix=prefix), node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    rows = wait_for(lambda: [r for r in t.capture() if "Node #3" in r and "Time Left:" in r], 10)
    assert rows, "no status line in the sysop's pane"
    row = t.capture()[24]
    assert row.startswith(" Node #3"), "status line not on the last row: %r" % row
    assert "Status Tester" in row and "ALT-C to Chat" in row, "status line text: %r" % row
    assert re.search(r"Time Left:\s+[01]  mins", row), "minutes field: %r" % row
    colours = t.capture_escapes().split("\n")[24]
    assert "\x1b[" in colours, "status line has no colours: %r" % colours
    # One minute of sped-up time later the call ends with exit code 0.
    ended = line.read_while_waiting(lambda: any("EXIT=" in r for r in t.capture()), 40)
    screen = t.capture()
    assert ended and any("EXIT=0" in r for r in screen), "time-out end"
    assert any("You ran out of time!" in r for r in screen), \
        "the time-out message is not on the sysop's screen"
    line.drain()
    assert b"You ran out of time!" not in line.received, \
        "the caller received the sysop's time-out message"


def test_wall_clock_steps_during_a_call(nodes, calls, stepped_clock):
    clock = stepped_clock("2026-12-24 11:00:00")
    d, line = calls.stdio(nodes.remote(minutes=60), env=clock.env())
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    line.wait_until(lambda: False, 1.2)
    # Back 15 s, before the hour the call began in; then 2.5 hours forward,
    # past the time limit and the inactivity limit alike.
    for when in ("2026-12-24 10:59:46", "2026-12-24 13:30:00"):
        clock.set(when)
        line.wait_until(lambda: False, 2.5)
        assert d.poll() is None, "the call ended when the clock was set to %s: %r" % (
            when, d.stderr_text())
    line.send(b"Q")
    line.drain(10)
    assert d.wait(10) == 0
    assert "You ran out of time!" not in d.stderr_text()
    assert b"No activity" not in line.received

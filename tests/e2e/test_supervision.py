"""Call supervision through the real binary: the status line on row 25 of the
sysop's screen (in tmux) while a remote caller sits in the menu, a short
time limit ending the call (the clock sped up with faketime), and the wall
clock stepped back and forward during a call (libfaketime), which neither
ends the call nor gives or takes time. A caller's name of 61 or 255
characters shows its first 31 and leaves the minutes field alone; minutes
from a drop file that 16 bits do not hold are capped at 999, and a minutes
line padded with spaces or a tab reads its number."""
import os
import re
import shutil
import time

import pytest

from door_env import MENU_PROMPT, config_lines, door_log_text, write_lines, wait_for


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


@pytest.mark.parametrize("length", [61, 255])
def test_a_long_name_keeps_to_its_columns(binary, nodes, tmux, socket_caller, length):
    name = ("Bartholomew Longname " * 13)[:length]
    node = nodes.remote(minutes=60, name=name)
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/D" + node]), node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    assert t.wait_text("Time Left:", 10), "no status line"
    row = t.capture()[24]
    assert row == " Node #1 \u00b7 " + name[:31] + " \u00b7 ALT-C to Chat \u00b7 Time Left: 60 mins", \
        "the status line: %r" % row
    line.send(b"q")
    assert line.read_while_waiting(lambda: t.shows("EXIT=0"), 15), t.capture()


def start_line(node):
    """The call's start line, written once the caller has the first screen."""
    assert wait_for(lambda: "start: " in door_log_text(node), 10), door_log_text(node)
    return next(l for l in door_log_text(node).splitlines() if "start: " in l)


@pytest.mark.parametrize("drop,minutes,left", [
    ("DORINFO.DEF", "40000", 999),
    ("DORINFO.DEF", "32768", 999),
    ("DOOR.SYS", "60 ", 60),
    ("DOOR.SYS", "\t45\t", 45),
    ("DOOR32.SYS", " 30\t", 30),
])
def test_minutes_from_the_drop_file(nodes, calls, drop, minutes, left):
    node = nodes.local(config_lines(drop=drop))
    if drop == "DORINFO.DEF":
        write_lines(os.path.join(node, "DORINFO1.DEF"),
                    ["BBS", "Sam", "Sysop", "COM1", "19200 BAUD,N,8,1", "0", "Min", "Utes", "Town",
                     "1", "50", minutes])
    elif drop == "DOOR.SYS":
        lines = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Min Utes", "Town",
                 "555", "555", "", "100", "1", "", "", minutes, "GR"]
        write_lines(os.path.join(node, "DOOR.SYS"), lines)
    else:
        write_lines(os.path.join(node, "DOOR32.SYS"),
                    ["0", "0", "19200", "BBS", "1", "Min Utes", "Min", "100", minutes, "1", "1"])
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15), "no menu"
    line.read_while_waiting(lambda: d.poll() is not None, 1.5)
    assert d.poll() is None, "the call ended at once: %r" % d.stderr_text()
    assert ", %d minutes left" % left in start_line(node), start_line(node)
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0

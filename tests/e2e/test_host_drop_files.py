"""The drop files as Synchronet and ENiGMA½ write them for a caller on the
door's standard input and output, with /S as docs/wiring.md says: both of
Synchronet's DOOR.SYS variants (52 lines, and 31 lines padded with 21 empty
ones; LF ends; COM1: on line 1 for a telnet caller) and ENiGMA½'s DOOR32.SYS
(comm type 2 with handle -1) and DOOR.SYS, its fixed minutes included. Each
call reaches the menu, and the log's start line names the caller, the line
and the minutes."""
import os
import re

import pytest

from door_env import DOOR_LOG, MENU_PROMPT, config_lines, door_sys_lines


def synchronet_door_sys(lines):
    # The first 20 lines as every DOOR.SYS writer has them, then the rest of
    # the variant (Synchronet pads its 31-line form with 21 empty lines).
    first = door_sys_lines(name="Ann Caller", minutes=45, port="COM1:")
    return first + ["x"] * (31 - 20) + [""] * (lines - 31)


def door32_lines(minutes):
    # The door greets a DOOR32.SYS caller by the alias (line 7).
    return ["2", "-1", "38400", "ENiGMA 0.1", "7", "Ann Real", "Ann Caller", "100",
            str(minutes), "1", "1"]


@pytest.mark.parametrize("drop, name, lines, line_end, minutes", [
    ("DOOR.SYS", "DOOR.SYS", synchronet_door_sys(52), b"\n", 45),   # Synchronet, GAP (extended)
    ("DOOR.SYS", "DOOR.SYS", synchronet_door_sys(52)[:31] + [""] * 21, b"\n", 45),  # GAP (original)
    ("DOOR32.SYS", "DOOR32.SYS", door32_lines(546), b"\r\n", 546),  # ENiGMA½, dropFileType DOOR32
    ("DOOR.SYS", "DOOR.SYS", door_sys_lines(name="Ann Caller", minutes=256), b"\r\n", 256),
])
def test_a_host_drop_file_with_the_caller_on_standard_io(nodes, calls, drop, name, lines,
                                                          line_end, minutes):
    node = nodes.local(cfg_lines=config_lines(drop=drop))
    with open(os.path.join(node, name), "wb") as f:
        f.write(b"".join(line.encode("latin-1") + line_end for line in lines))
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT, 15), line.received[-300:]
    line.send(b"q")
    line.read_while_waiting(lambda: d.poll() is not None, 15)
    assert d.wait(5) == 0
    with open(os.path.join(node, DOOR_LOG), encoding="utf-8") as f:
        start = f.readline()
    assert re.search(r"start: Ann Caller, remote on standard input/output \(socket\), "
                     r"%d minutes left, drop file %s/%s$" % (minutes, re.escape(node), name),
                     start.rstrip("\n")), start

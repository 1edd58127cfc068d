"""The caller's line through the real binary, as a remote caller meets it:
standard input/output (/S) on a socket, a DOOR32.SYS socket handed over by
descriptor, a pseudo-terminal standing in for the serial port (/P), and a
real telnet client reaching the door through a small listener, as a BBS
hands a call over. What the caller receives is fed into a terminal emulator
(pyte) and the caller's screen is checked there."""
import fcntl
import os
import signal
import time

import pytest

from door_env import MENU_PROMPT, RESET, Line, write_door32

SEPARATOR = " " + "-" * 75


def menu_shown(line):
    return line.wait_until(lambda: MENU_PROMPT in line.row(23))


def check_menu(line):
    assert line.shows("one-liner wall"), "no banner on the caller's screen: %r" % line.display
    assert line.shows(SEPARATOR), "no separator on the caller's screen"
    assert MENU_PROMPT in line.row(23), "prompt not on row 23: %r" % line.row(23)


def quit_and_check_end(door, line, quit_bytes):
    """Q from the menu: a normal end, the colour reset last with the carrier up."""
    line.send(quit_bytes)
    line.drain(10)
    code = door.wait(10)
    assert code == 0, "exit code after Q: %r" % code
    assert line.received.endswith(RESET), \
        "the caller's last bytes are not the colour reset: %r" % line.received[-40:]
    assert line.received.count(RESET) == 1, "colour reset sent more than once"


# Each way in, with the node it needs.
WAYS_IN = {
    "stdio": lambda nodes, calls: calls.stdio(nodes.remote(), screen=True),
    "door32": lambda nodes, calls: calls.door32(nodes.remote(drop="DOOR32.SYS"), screen=True),
    "serial": lambda nodes, calls: calls.serial(nodes.remote(port="COM1:", rate="49664"),
                                                screen=True),
}


def test_stdio_socket(nodes, calls):
    d, line = WAYS_IN["stdio"](nodes, calls)
    assert menu_shown(line), "the caller did not get the menu: %r" % line.display
    check_menu(line)
    assert b"\xff\xff" not in line.received, "raw line doubled a 255"
    quit_and_check_end(d, line, b"Q")


def test_stdio_caller_stops_sending(nodes, calls):
    """The caller's input ends while it still reads: carrier gone, so no colour reset."""
    d, line = WAYS_IN["stdio"](nodes, calls)
    menu_shown(line)
    line.stop_sending()
    line.drain(10)
    code = d.wait(10)
    assert code == 0, "exit code %r" % code
    assert RESET not in line.received, "colour reset sent without carrier"
    assert "User Hung up!" in d.stderr_text(), "no hang-up message"


def test_door32_socket(nodes, calls):
    d, line = WAYS_IN["door32"](nodes, calls)
    # A client's opening negotiation must not reach the door as keys (a Q
    # inside a subnegotiation would end the call from the menu).
    line.send(b"\xff\xfb\x18\xff\xfd\x01\xff\xfa\x18\x00Q\xff\xf0\xff\xfdQ")
    assert menu_shown(line), "the caller did not get the menu: %r" % line.display
    check_menu(line)
    line.wait_until(lambda: False, 0.7)
    assert d.poll() is None, "telnet negotiation was taken as keys"
    quit_and_check_end(d, line, b"Q\r\x00")


def test_door32_handle_above_4096(nodes, calls):
    """A BBS with many callers hands over descriptor 5000: it is the line."""
    d, line = calls.door32(nodes.remote(drop="DOOR32.SYS"), screen=True, handle=5000)
    assert menu_shown(line), "the caller did not get the menu: %r (stderr %r)" % (
        line.display, d.stderr_text())
    quit_and_check_end(d, line, b"Q")


def test_door32_endless_subnegotiation(nodes, calls):
    """A subnegotiation of escaped 255s past its limit is given up: the
    caller's keys after it still reach the door (a Q ends the call)."""
    d, line = WAYS_IN["door32"](nodes, calls)
    assert menu_shown(line), "the caller did not get the menu: %r" % line.display
    # 512 bytes are the most a subnegotiation may hold; this one holds 515.
    line.send(b"\xff\xfa\x18" + b"\xff\xff" * 257)
    line.wait_until(lambda: False, 0.3)
    assert d.poll() is None, "the door ended on the subnegotiation"
    quit_and_check_end(d, line, b"Q")


def test_door32_handle_not_inherited(nodes, door):
    """A handle the BBS did not hand over is no line: the door refuses to run."""
    node = nodes.remote(drop="DOOR32.SYS")
    write_door32(node, 2, 47)
    d = door(["/D" + node], node)
    code = d.wait(10)
    assert code == 1, "exit code %r" % code
    assert "You need a FOSSIL DRIVER to run this DOOR!" in d.stderr_text(), "no message"


def test_serial_on_a_pseudo_terminal(nodes, calls):
    d, line = WAYS_IN["serial"](nodes, calls)
    assert menu_shown(line), "the caller did not get the menu: %r" % line.display
    check_menu(line)
    assert b"\r\r\n" not in line.received, "output translated (CR added)"
    line.send(b"Q")
    line.wait_until(lambda: line.received.endswith(RESET), 10)
    code = d.wait(10)
    assert code == 0, "exit code after Q: %r" % code
    assert line.received.endswith(RESET), "no colour reset at the end"


@pytest.mark.parametrize("way_in", WAYS_IN)
def test_hang_up_mid_screen(nodes, calls, way_in):
    """The caller goes as soon as the first bytes arrive: exit code 0 soon after."""
    d, line = WAYS_IN[way_in](nodes, calls)
    line.wait_until(lambda: len(line.received) > 0, 15)
    assert line.received, "nothing arrived before the hang-up"
    started = time.time()
    line.hang_up()
    code = d.wait(10)
    took = time.time() - started
    assert code == 0, "exit code after the hang-up: %r" % code
    assert took < 3, "the door took %.1f s to notice the hang-up" % took
    assert "User Hung up!  Returning to BBS!" in d.stderr_text(), "no hang-up message for the sysop"


def test_telnet_client(binary, nodes, telnet_call):
    """A real telnet client in tmux; a listener hands the call to the door."""
    node = nodes.remote(drop="DOOR32.SYS")
    call = telnet_call(node, character_mode=False)
    d = call.start(binary)
    assert d is not None, "the client never connected"
    shown = call.tmux.wait_text(MENU_PROMPT, 15)
    screen = call.tmux.capture()
    assert shown, "no prompt in the caller's pane: %r" % screen
    assert any(SEPARATOR.strip() in r for r in screen), \
        "no separator in the caller's pane: %r" % screen
    call.tmux.send_literal("q")
    call.tmux.send("Enter")
    code = d.wait(15)
    assert code == 0, "exit code after q: %r" % code
    assert call.tmux.wait_text("TELNET-DONE", 10), "the client did not see the end"


@pytest.mark.parametrize("kind", ["pipes", "terminal"])
@pytest.mark.parametrize("end", ["quit", "SIGKILL"])
def test_inherited_descriptors_are_left_as_found(remote_node, door, pty_pair, kind, end):
    """The door's standard input and output are shared with the BBS: their
    flags (read here, on the same open file descriptions) are what they were
    before the call, during it and after it, even after a SIGKILL."""
    if kind == "pipes":
        door_in, caller_out = os.pipe()
        caller_in, door_out = os.pipe()
        line = Line(caller_in, write_end=caller_out)
        held = [door_in, door_out]
    else:
        p = pty_pair()
        door_in = door_out = p.slave
        line = p.master_line()
        held = []
    flags = lambda: (fcntl.fcntl(door_in, fcntl.F_GETFL), fcntl.fcntl(door_out, fcntl.F_GETFL))
    before = flags()
    try:
        d = door(["/S", "/D" + remote_node], remote_node, stdin=door_in, stdout=door_out)
        assert line.wait_for(MENU_PROMPT, 15), "no menu: %r" % d.stderr_text()
        assert flags() == before, "flags changed during the call"
        if end == "quit":
            line.send(b"Q")
            line.read_while_waiting(lambda: d.poll() is not None, 15)
            assert d.wait(5) == 0
        else:
            d.send_signal(signal.SIGKILL)
            assert d.wait(5) == -signal.SIGKILL
        assert flags() == before, "flags changed after the call"
    finally:
        line.close()
        for fd in held:
            os.close(fd)

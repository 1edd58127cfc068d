"""The caller's keys through the real binary:

- keys waiting on the line before the door started (the Enter after a BBS's
  one-key menu choice) are no answer to the menu: on a socket, a
  pseudo-terminal standing in for the serial port, and a real telnet client
  in tmux, the menu shows and waits; a key typed once it shows acts;
- 250 keys the menu ignores and then Q, sent at once: the Q is acted on at
  once, not a spinner frame later for each key before it;
- the sysop's cursor and function keys, from the door's own console and
  from a watcher, type nothing into the one-liner (a NUL and a scan code
  would make the service refuse the post)."""
import os
import socket
import time

import pytest

from door_env import (DOOR_LOG, EDITOR_PROMPT, MENU_PROMPT, WATCH_SOCKET, Line,
                      posted_fields, wait_for)

CREDITS = b"Thanks for calling!"


def door_log(node):
    with open(os.path.join(node, DOOR_LOG), encoding="utf-8", errors="replace") as f:
        return f.read()


def stays_at_the_menu(d, line, seconds=2.0):
    """The door has shown the menu and is still waiting there after seconds."""
    assert line.wait_for(MENU_PROMPT, 15), "no menu: %r" % line.received[-300:]
    line.read_while_waiting(lambda: d.poll() is not None, seconds)
    assert d.poll() is None, "the door ended by itself: %r" % line.received[-300:]
    assert CREDITS not in line.received, "a key typed before the start answered the menu"


def quits(d, line, node):
    line.send(b"q")
    assert line.wait_for(CREDITS, 10), "a key typed at the menu did not act"
    line.drain(10)
    assert d.wait(10) == 0
    assert "end: quit" in door_log(node)


def test_keys_typed_before_the_start_on_a_socket_are_dropped(binary, door, remote_node):
    mine, theirs = socket.socketpair()
    mine.sendall(b"d\r\n")  # the menu choice's key and the Enter after it
    try:
        d = door(["/S", "/D" + remote_node], remote_node, stdin=theirs, stdout=theirs)
    finally:
        theirs.close()
    line = Line(mine)
    try:
        stays_at_the_menu(d, line)
        quits(d, line, remote_node)
    finally:
        line.close()


def test_keys_typed_before_the_start_on_a_serial_line_are_dropped(door, remote_node, pty_pair):
    import tty
    p = pty_pair()
    tty.setraw(p.master)
    line = p.master_line()
    line.send(b"\r")
    d = door(["/P" + p.name, "/D" + remote_node], remote_node)
    stays_at_the_menu(d, line)
    quits(d, line, remote_node)


def test_an_enter_typed_before_the_start_in_a_telnet_client_is_dropped(binary, nodes,
                                                                      telnet_call):
    node = nodes.remote(drop="DOOR32.SYS")
    call = telnet_call(node)
    t = call.tmux
    assert t.wait_text("Connected to"), "telnet did not connect: %r" % t.capture()
    t.send("Enter")  # into the connection before the door runs on it
    time.sleep(0.5)
    d = call.start(binary)
    assert d is not None, "the client never connected"
    assert t.wait_text(MENU_PROMPT, 15), "no menu: %r" % t.capture()
    time.sleep(2)
    assert d.poll() is None, "the Enter typed before the start ended the door"
    assert not t.shows("Thanks for calling!"), t.capture()
    t.send_literal("q")
    assert t.wait_text("Thanks for calling!", 10), "q at the menu did not act: %r" % t.capture()
    assert d.wait(15) == 0
    assert "end: quit" in door_log(node)


def test_a_flood_of_ignored_keys_does_not_hold_back_the_q(remote_node, calls):
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT, 15), "no menu"
    time.sleep(0.3)
    sent = time.time()
    line.send(b"zx!7 " * 50 + b"q")
    assert line.wait_for(CREDITS, 5), "no credits after the q"
    took = time.time() - sent
    assert took < 1.0, "the q was acted on after %.1f s" % took
    line.drain(10)
    assert d.wait(10) == 0


def sysop_console(tmux, socket_caller, binary, node):
    """The door for a /S caller, its own console a tmux pane: (pane, caller's line)."""
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/D" + node]), node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15), "no menu for the caller"
    assert t.wait_text(MENU_PROMPT, 10), "no menu on the sysop's pane"
    return t, line


def watcher_console(tmux, door, binary, node):
    """A headless door for a /S caller, watched from a tmux pane: (pane, caller's line)."""
    mine, theirs = socket.socketpair()
    try:
        door(["/S", "/D" + node], node, stdin=theirs, stdout=theirs)
    finally:
        theirs.close()
    line = Line(mine)
    assert line.wait_for(MENU_PROMPT, 15), "no menu for the caller"
    assert wait_for(lambda: os.path.exists(os.path.join(node, WATCH_SOCKET)), 5)
    t = tmux("%s --watch %s; echo EXIT=$?; sleep 30" % (binary, node), "/")
    assert t.wait_text(MENU_PROMPT, 10), "the watcher does not show the menu"
    return t, line


@pytest.mark.parametrize("console", ["own console", "watcher"])
def test_the_sysops_extended_keys_type_nothing_into_the_one_liner(binary, nodes, tmux, door,
                                                                  socket_caller,
                                                                  recording_curl, console):
    node = nodes.remote(name="Key Tester")
    if console == "own console":
        t, line = sysop_console(tmux, socket_caller, binary, node)
    else:
        t, line = watcher_console(tmux, door, binary, node)
    try:
        line.send(b"a")
        assert line.wait_for(EDITOR_PROMPT), "no line editor"
        line.send(b"o")
        assert t.wait_text("Say what? o"), "the caller's key is not on the sysop's screen"
        mark = len(line.received)
        t.send("Left", "Right", "Up", "Home", "F1", "DC")
        t.send_literal("k")
        assert line.wait_for(b"k", 10, start=mark), "the sysop's k did not reach the caller"
        assert line.received[mark:].endswith(b"k"), \
            "the sysop's extended keys were echoed: %r" % line.received[mark:]
        line.send(b"\r")
        assert line.wait_for(b"Add this?"), "no question"
        assert b"ok [" in line.received, "the preview: %r" % line.received[-200:]
        line.send(b"y\r")
        line.drain(15)
        assert wait_for(lambda: os.path.exists(os.path.join(node, "postquip.sh")), 10)
        fields = posted_fields(recording_curl.post_from(node))
        assert fields[0] == ("oneliner", "ok"), "posted %r" % fields
    finally:
        line.close()

"""Watching a headless door through the real binary. The door runs for a /S
caller with no terminal of its own, as under a BBS host; the sysop runs
`quipwal --watch NODE` in a tmux pane and is its local console there: the
banner, the wall and the status line show; Alt-C opens the chat on both
sides and the sysop's text reaches the caller in the sysop's colour; Alt-H
hangs the caller up; Ctrl-] detaches and the door goes on; the watcher ends
with the door's end line. A second watcher, and a peer of another user, are
refused; a stale socket is replaced; `quipwal --nodes` lists the live doors."""
import os
import re
import signal
import socket
import subprocess
import time

import pytest

from door_env import (DOOR_LOG, EDITOR_PROMPT, MENU_PROMPT, WATCH_SOCKET, as_other_user,
                      watch_socket_client, wait_for)

OPENING = b"You are now in CHAT, ALT-C quits"
CLOSING = b"Chat with ya later.."
SYSOP_BLUE = b"\x1b[1;34m"
STATUS_ROW = 25


def log_of(node):
    path = os.path.join(node, DOOR_LOG)
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def start_call(calls, nodes, node_number=1, name="Watched Caller", **fields):
    """A headless door with a caller on /S, at the menu: (node, door, line)."""
    node = nodes.remote(name=name, **fields)
    d, line = calls.stdio(node, ["/N%d" % node_number])
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu: %r" % line.received
    assert wait_for(lambda: os.path.exists(os.path.join(node, WATCH_SOCKET)), 5), \
        "the door made no socket: %r" % os.listdir(node)
    return node, d, line


def start_watcher(tmux, binary, node):
    """quipwal --watch in a tmux pane (from another directory), showing the menu."""
    t = tmux("%s --watch %s; echo EXIT=$?; sleep 30" % (binary, node), "/")
    assert t.wait_text(MENU_PROMPT, 10), "the watcher does not show the menu"
    return t


def colour_before(received, text):
    """The last colour escape the caller got before text, or None."""
    at = received.rfind(text)
    found = re.findall(rb"\x1b\[[0-9;]*m", received[:at]) if at >= 0 else []
    return found[-1] if found else None


def exit_shown(t):
    return next((r for r in t.capture() if r.startswith("EXIT=")), None)


def test_the_watcher_is_the_sysops_console_and_detaches(binary, calls, nodes, tmux):
    node, d, line = start_call(calls, nodes)
    t = start_watcher(tmux, binary, node)
    rows = t.capture()
    assert any(r.startswith(">> ") for r in rows), "no banner's service line:\n" + "\n".join(rows)
    assert any("Welcome to the wall" in r for r in rows), "no wall:\n" + "\n".join(rows)
    status = rows[STATUS_ROW - 1]
    assert re.search(r"Node #1 . Watched Caller +. ALT-C to Chat . Time Left: +\d+ +mins", status), \
        "no status line on row 25: %r" % status
    assert t.display("#{alternate_on}") == "1", "the watcher did not take the alternate screen"

    # Alt-C: the chat opens on both sides; the sysop's text reaches the
    # caller in the sysop's colour.
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark), "no chat for the caller: %r" % line.received[mark:]
    assert t.wait_text(OPENING.decode()), "no chat on the watcher"
    t.send_literal("hello from the sysop")
    assert line.wait_for(b"hello from the sysop", 10), "the sysop's text did not reach the caller"
    assert colour_before(line.received, b"hello from the sysop") == SYSOP_BLUE, \
        "the sysop's text is not light blue: %r" % line.received[-200:]
    line.send("hi")
    assert t.wait_text("hello from the sysophi"), "the caller's answer is not on the watcher"
    mark = len(line.received)
    t.send("Escape")
    assert line.wait_for(CLOSING, 10, start=mark), "the sysop's Escape did not end the chat"

    # Ctrl-]: the watcher leaves, the terminal is given back, the door goes on.
    t.send("C-]")
    assert t.wait_text("EXIT=0", 10), "the watcher did not end with 0:\n" + "\n".join(t.capture())
    assert t.shows("Detached from node 1; the door goes on.")
    assert t.display("#{alternate_on} #{cursor_flag}").split() == ["0", "1"]
    # The door logs the detach once it has found the watcher gone.
    assert line.read_while_waiting(lambda: "watch: the watcher detached" in log_of(node), 10), \
        log_of(node)
    time.sleep(0.3)
    assert d.poll() is None, "the door ended with the watcher"
    line.send("q")
    line.drain(15)
    assert d.wait(10) == 0
    assert not os.path.exists(os.path.join(node, WATCH_SOCKET)), "the socket was left behind"


def test_with_the_doors_own_console_both_show_and_both_keyboards_act(binary, nodes, tmux,
                                                                      socket_caller):
    node = nodes.remote(name="Twice Watched")
    caller = socket_caller()
    own = tmux("%s; sleep 30" % caller.command(binary, ["/S", "/D" + node]), node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15)
    assert own.wait_text(MENU_PROMPT, 10), "no menu on the door's own console"
    watcher = start_watcher(tmux, binary, node)
    mark = len(line.received)
    watcher.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark)
    watcher.send_literal("from the watcher ")
    assert own.wait_text("from the watcher"), "the watcher's keys do not show on the own console"
    own.send_literal("from the console")
    assert watcher.wait_text("from the watcher from the console"), \
        "the own console's keys do not show on the watcher:\n" + "\n".join(watcher.capture())
    assert line.wait_for(b"from the console", 10)
    own.send("M-c")
    assert line.wait_for(CLOSING, 10), "Alt-C on the door's own console did not end the chat"
    # Then the menu stands again on every screen, the chat gone from it.
    for screen in (watcher, own):
        assert wait_for(lambda: screen.shows(MENU_PROMPT) and not screen.shows("from the watcher"),
                        10), "the menu did not come back:\n" + "\n".join(screen.capture())


def test_alt_h_hangs_up_and_the_watcher_shows_the_end(binary, calls, nodes, tmux):
    node, d, line = start_call(calls, nodes, node_number=3)
    t = start_watcher(tmux, binary, node)
    t.send("M-h")
    line.drain(15)
    assert line.closed, "the caller was not hung up"
    assert d.wait(10) == 0
    assert wait_for(lambda: exit_shown(t), 10) == "EXIT=0", "\n".join(t.capture())
    shown = [r for r in t.capture() if r.startswith("node 3: ")]
    assert shown == ["node 3: end: sysop hang-up, 0 minutes used, exit code 0"], t.capture()
    assert shown[0][len("node 3: "):] in log_of(node), "not the door log's end line"


def test_the_watcher_ends_with_the_door_when_the_caller_quits(binary, calls, nodes, tmux):
    node, d, line = start_call(calls, nodes)
    t = start_watcher(tmux, binary, node)
    line.send("q")
    line.drain(15)
    assert d.wait(10) == 0
    assert wait_for(lambda: exit_shown(t), 10) == "EXIT=0", "\n".join(t.capture())
    assert t.shows("node 1: end: quit, 0 minutes used, exit code 0"), "\n".join(t.capture())
    assert t.display("#{alternate_on} #{cursor_flag}").split() == ["0", "1"]
    assert not os.path.exists(os.path.join(node, WATCH_SOCKET))


def test_a_second_watcher_is_refused(binary, calls, nodes, tmux):
    node, d, line = start_call(calls, nodes, node_number=2)
    t = start_watcher(tmux, binary, node)
    r = subprocess.run([binary, "--watch", node], capture_output=True, timeout=10,
                       start_new_session=True)
    assert r.returncode == 1, r
    assert r.stderr.decode().strip() == "node 2 is already being watched", r.stderr
    # Logged just after the door closes the refused connection: the second
    # watcher may have read its refusal and ended before.
    assert line.read_while_waiting(lambda: "node 2 is already being watched" in log_of(node), 10), \
        log_of(node)
    # The first goes on watching.
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark), "the first watcher lost its powers"


def test_another_users_connection_is_refused_and_logged(calls, nodes):
    node, d, line = start_call(calls, nodes)
    client = as_other_user(watch_socket_client(os.path.join(node, WATCH_SOCKET)))
    if client is None:
        pytest.skip("needs root and setpriv to connect as another user")
    r = subprocess.run(client, capture_output=True, timeout=10)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == b"", "the door answered another user: %r" % r.stdout
    # Logged just after the door closes the connection: the client may have
    # found it closed and ended before.
    refused = "watch: refused a connection from user id 65534"
    assert line.read_while_waiting(lambda: refused in log_of(node), 10), log_of(node)
    assert "watcher connected" not in log_of(node)


def test_the_watcher_refuses_a_socket_planted_by_another_user(binary, scratch):
    listener = as_other_user(["/usr/bin/python3", "-c",
                              "import socket,time;s=socket.socket(socket.AF_UNIX);"
                              "s.bind('%s');s.listen(1);print('ready',flush=True);"
                              "time.sleep(30)" % WATCH_SOCKET])
    if listener is None:
        pytest.skip("needs root and setpriv to listen as another user")
    planted = subprocess.Popen(listener, cwd=scratch, stdout=subprocess.PIPE)
    try:
        assert planted.stdout.readline().strip() == b"ready"
        r = subprocess.run([binary, "--watch", scratch], capture_output=True, timeout=10,
                           start_new_session=True)
        assert r.returncode == 1, r
        assert b"is held by user id 65534" in r.stderr, r.stderr
        assert r.stdout == b"", "the planted socket reached the terminal: %r" % r.stdout
    finally:
        planted.kill()
        planted.wait()


def test_no_door_gives_a_clear_message(binary, scratch):
    r = subprocess.run([binary, "--watch", scratch], capture_output=True, timeout=10)
    assert (r.returncode, r.stdout) == (1, b""), r
    assert b"no door is running in " + scratch.encode() in r.stderr, r.stderr
    # A socket left by a door that was killed: nothing answers it.
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(scratch, WATCH_SOCKET))
    s.close()
    r = subprocess.run([binary, "--watch", scratch], capture_output=True, timeout=10)
    assert r.returncode == 1, r
    assert b"no door answers in " in r.stderr, r.stderr


def test_a_stale_socket_is_replaced_and_a_live_one_kept(binary, calls, nodes):
    node = nodes.remote(name="Second Start")
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(os.path.join(node, WATCH_SOCKET))
    stale.close()  # a door killed with SIGKILL leaves this
    d, line = calls.stdio(node, ["/N4"])
    assert line.wait_for(MENU_PROMPT, 15)
    r = subprocess.run([binary, "--nodes", node], capture_output=True, timeout=10)
    assert r.stdout.decode().startswith("node 4: Second Start, "), r

    # A second door in the same directory leaves the first one's socket and
    # runs unwatched, saying so.
    d2, line2 = calls.stdio(node, ["/N5"])
    assert line2.wait_for(MENU_PROMPT, 15)
    # The socket is looked at once the caller has the first screen.
    assert line2.read_while_waiting(
        lambda: "Another door answers on .quipwal.sock" in d2.stderr_text(), 10), d2.stderr_text()
    assert "this door runs unwatched" in log_of(node)
    line2.send("q")
    line2.drain(15)
    assert d2.wait(10) == 0
    r = subprocess.run([binary, "--nodes", node], capture_output=True, timeout=10)
    assert r.stdout.decode().startswith("node 4: "), "the first door's socket went: %r" % r


def test_nodes_lists_the_live_doors_only(binary, calls, nodes, scratch):
    home = scratch
    made = {}
    for number, name in ((1, "Ann Caller"), (2, "Bob Caller")):
        node, d, line = start_call(calls, nodes, node_number=number, name=name)
        made[number] = (node, line)
        os.symlink(node, os.path.join(home, "node%d" % number))
    made[2][1].send("a")  # Bob writes a one-liner
    assert made[2][1].wait_for(EDITOR_PROMPT, 10)
    # A node whose door has ended, and one that never had a door.
    dead = os.path.join(home, "node3")
    os.mkdir(dead)
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(dead, WATCH_SOCKET))
    s.close()
    os.mkdir(os.path.join(home, "node4"))

    r = subprocess.run([binary, "--nodes"], capture_output=True, timeout=15,
                       env=dict(os.environ, QUIPWAL_HOME=home), cwd="/")
    assert (r.returncode, r.stderr) == (0, b""), r
    lines = r.stdout.decode().splitlines()
    assert len(lines) == 4, lines
    assert re.fullmatch(r"node 1: Ann Caller, 60 minutes left, at the menu, last key \d+ s ago "
                        r"\(%s\)" % re.escape(os.path.join(home, "node1")), lines[0]), lines
    assert re.fullmatch(r"node 2: Bob Caller, 60 minutes left, writing a one-liner, last key "
                        r"\d+ s ago \(.*node2\)", lines[1]), lines
    # The nodes without a door say why.
    assert lines[2:] == [
        "no door: .quipwal.sock was left by a door that ended (%s)" % dead,
        "no door running (%s)" % os.path.join(home, "node4")], lines

    # Directories named on the command line, from their parent.
    r = subprocess.run([binary, "--nodes", "node3", "node2"], capture_output=True, timeout=15,
                       cwd=home)
    assert r.returncode == 0, r
    assert [l.split(" (")[0].split(":")[0] for l in r.stdout.decode().splitlines()] == \
        ["no door", "node 2"], r.stdout


def test_a_fatal_signal_removes_the_socket(calls, nodes):
    node, d, line = start_call(calls, nodes)
    d.send_signal(signal.SIGSEGV)
    assert d.wait(10) == -signal.SIGSEGV
    assert not os.path.exists(os.path.join(node, WATCH_SOCKET)), os.listdir(node)
    assert "end: fault SIGSEGV" in log_of(node)


def test_the_watcher_takes_its_terminal_only_in_the_foreground(binary, calls, nodes, tmux):
    node, d, line = start_call(calls, nodes)
    t = tmux("bash --norc --noprofile -i", "/")
    assert t.wait_text("#", 5) or t.wait_text("$", 5)
    t.send_literal("%s --watch %s &" % (binary, node))
    t.send("Enter")
    assert t.wait_text("[1]", 5)
    time.sleep(1.0)
    assert t.display("#{alternate_on}") == "0", "a watcher in the background took the terminal"
    assert not t.shows(MENU_PROMPT)
    t.send_literal("fg")
    t.send("Enter")
    assert wait_for(lambda: t.display("#{alternate_on}") == "1" and t.shows(MENU_PROMPT), 10), \
        "the watcher did not take the terminal in front:\n" + "\n".join(t.capture())
    t.send("C-]")
    assert t.wait_text("Detached from node 1; the door goes on.", 10)
    assert t.display("#{alternate_on}") == "0"
    assert d.poll() is None

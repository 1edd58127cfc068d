"""The door's ends on a real terminal and a real line, seen from outside.

The door runs in a session of its own whose controlling terminal is a
pseudo-terminal held here (the sysop's terminal, or the caller's line under
a host that runs doors on a pseudo-terminal):
- a sysop's terminal that stops taking output never holds the door: SIGTERM
  still ends it at once;
- a fatal signal gives back both the sysop's terminal and a serial line,
  and the door log's last line names it;
- SIGQUIT gives the terminal back like the other fatal signals;
- SIGUSR1 and SIGALRM (like every signal that would end the process) at
  the wall, in the line editor and in the chat end the door in order: both
  terminals given back, the log's end line, and then the signal's own end;
- /S on the host's pseudo-terminal: nothing of the local console reaches
  the caller, and the line's modes come back at the end;
- a write past the file size limit ends with the disk write error (101)
  instead of killing the door (the list's rewrite, which the door can do
  without, is only reported)."""
import os
import resource
import signal
import time

import pytest

from door_env import DOOR_LOG, MENU_PROMPT, NAME_PROMPT, RESET, as_controlling_terminal, \
    files_in, run_door, wait_lines

ENTER_ALT = b"\x1b[?1049h"
LEAVE_ALT = b"\x1b[?1049l"


def on_terminal(door, args, node, terminal):
    """The door with terminal (a Pty) as its controlling terminal and standard streams."""
    return door(args, node, stdin=terminal.slave, stdout=terminal.slave, stderr=terminal.slave,
                preexec_fn=as_controlling_terminal, new_session=False)


def test_stalled_sysop_terminal_does_not_hold_the_door(node, door, pty_pair):
    terminal = pty_pair(25, 80)
    d = on_terminal(door, ["/L"], node, terminal)
    sysop = terminal.master_line(screen=True)
    assert sysop.wait_for(NAME_PROMPT, 10), "no name prompt on the sysop's terminal"
    sysop.send(b"\r")
    assert sysop.wait_until(lambda: MENU_PROMPT in sysop.row(23), 10), \
        "no menu on the sysop's terminal: %r" % sysop.display
    # From here on nobody reads the terminal; resizes make the door repaint
    # it whole until its output queue is full.
    for i in range(60):
        terminal.set_size(24 + i % 2, 80)
        time.sleep(0.02)
    time.sleep(1.5)
    d.send_signal(signal.SIGTERM)
    code = d.wait(4)
    assert code == 0, "SIGTERM did not end the door (exit %r)" % code


class SerialCallOnTerminal:
    """The door with a serial caller (a pseudo-terminal, /P) and the sysop's
    terminal (another, its controlling terminal), both settings noted first."""

    def __init__(self, door, pty_pair, node):
        self.line_pty, self.terminal = pty_pair(), pty_pair(25, 80)
        self.line_found, self.sysop_found = self.line_pty.attrs(), self.terminal.attrs()
        self.door = on_terminal(door, ["/P" + self.line_pty.name, "/D" + node], node,
                                self.terminal)
        self.line, self.sysop = self.line_pty.master_line(), self.terminal.master_line()
        assert self.wait(lambda: MENU_PROMPT.encode() in self.line.received
                         and ENTER_ALT in self.sysop.received), "the door did not reach its menu"
        assert self.line_pty.attrs() != self.line_found, "the line was not set up"

    def wait(self, condition, timeout=10):
        return wait_lines([self.line, self.sysop], condition, timeout)

    def end_by(self, sig, expect_code):
        """Sends sig; checks the exit status and that both terminals are given back."""
        self.door.send_signal(sig)
        code = self.door.wait(5)
        assert code == expect_code, "the door did not end by %s (exit %r)" % (sig.name, code)
        self.wait(lambda: False, 0.3)
        assert self.sysop.received.endswith(LEAVE_ALT), "main screen not given back"
        assert self.terminal.attrs() == self.sysop_found, \
            "the sysop's terminal modes were not given back"
        assert self.line_pty.attrs() == self.line_found, \
            "the serial line's settings were not put back"


@pytest.mark.parametrize("sig", [signal.SIGSEGV, signal.SIGQUIT], ids=lambda s: s.name)
def test_fatal_signal_gives_back_terminal_and_line(remote_node, door, pty_pair, sig):
    call = SerialCallOnTerminal(door, pty_pair, remote_node)
    call.end_by(sig, -sig)
    events = log_events(remote_node)
    assert events[-1] == "end: fault %s, exit by signal %s" % (sig.name, sig.name), events


def log_events(node):
    """The events of the door log's lines (the time and node cut off)."""
    with open(os.path.join(node, DOOR_LOG), encoding="utf-8") as f:
        return [line.split(": ", 1)[1] for line in f.read().splitlines()]


ENDING = [(point, sig) for point in ("wall", "editor", "chat")
          for sig in (signal.SIGUSR1, signal.SIGALRM)]


@pytest.mark.parametrize("point,sig", ENDING, ids=["%s in the %s" % (s.name, p) for p, s in ENDING])
def test_ending_signal_gives_back_terminal_and_line(remote_node, door, pty_pair, point, sig):
    call = SerialCallOnTerminal(door, pty_pair, remote_node)
    mark = len(call.line.received)
    if point == "editor":
        call.line.send(b"a")
        assert call.wait(lambda: b"Say what?" in call.line.received[mark:]), "no editor"
    elif point == "chat":
        call.sysop.send(b"\x1bc")  # Alt-C on the sysop's keyboard
        assert call.wait(lambda: b"You are now in CHAT" in call.line.received[mark:]), "no chat"
    call.end_by(sig, -sig)
    assert call.line.received.endswith(RESET), "the caller's attributes were not reset"
    events = log_events(remote_node)
    assert events[-1] == "end: signal %s, 0 minutes used, exit by signal %s" % (
        sig.name, sig.name), events


def test_stdio_on_the_host_terminal(remote_node, door, pty_pair):
    host = pty_pair()
    found = host.attrs()
    d = on_terminal(door, ["/S", "/D" + remote_node], remote_node, host)
    caller = host.master_line(screen=True)
    assert caller.wait_until(lambda: MENU_PROMPT in caller.row(23), 15), \
        "no menu for the caller"
    caller.send(b"Q")
    # The caller keeps reading until the door has gone.
    caller.wait_until(lambda: d.poll() is not None, 10)
    code = d.wait(0.5)
    caller.wait_until(lambda: False, 0.3)
    assert code == 0, "exit code %r" % code
    assert ENTER_ALT not in caller.received, "the local console painted the caller"
    assert caller.received.endswith(RESET), "the caller's last bytes: %r" % caller.received[-40:]
    assert host.attrs() == found, "the line's modes were not restored"


def test_file_size_limit_is_a_disk_write_error(binary, node):
    """The list cannot be rewritten under the limit (the door goes on with it as
    it stands); the post script cannot be written either, and that ends it."""
    before = set(files_in(node))

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

    r = run_door(binary, ["/L"], node, input=b"Sysop\ra" + b"x" * 55 + b"\ry\r",
                 preexec_fn=small_files, timeout=20)
    err = r.stderr.decode("latin-1")
    assert r.returncode == 101, "exit %r, stderr %r" % (r.returncode, err)
    assert "was not rewritten" in err, "no report of the list: %r" % err
    assert "Runtime error 101" in err, "no report: %r" % err
    assert set(files_in(node)) == before, "files left: %r" % sorted(set(files_in(node)) - before)

"""What the caller and the sysop see: the caller's end of a line (one
reading loop for sockets and pseudo-terminals, with the caller's screen kept
by pyte, only when asked for) and tmux, the terminal of a sysop or of a
real client."""
import os
import select
import signal
import socket
import subprocess
import tempfile
import time
import uuid

from .common import wait_for
from .leftovers import group_alive

class Line:
    """The caller's end of the door's line: a socket, or the master side of a
    pseudo-terminal. Keeps every byte received and, with screen, feeds them to
    an 80x25 terminal emulator (pyte) as the caller's terminal would show them."""

    def __init__(self, end, screen=False, write_end=None):
        """end: a socket or a descriptor; write_end: a descriptor of its own
        to send on (the other pipe of a pair of pipes), closed with the line."""
        self.sock = end if isinstance(end, socket.socket) else None
        self.fd = end.fileno() if self.sock is not None else end
        self.write_fd = write_end
        self.received = b""
        self.closed = False  # the door closed its side, or the caller hung up
        self.screen = None
        if screen:
            import pyte
            self.screen = pyte.Screen(80, 25)
            self._stream = pyte.ByteStream(self.screen)

    def fileno(self):
        return self.fd

    def _read(self):
        try:
            data = os.read(self.fd, 65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:  # reset, or a pseudo-terminal whose other side is gone
            data = b""
        if not data:
            self.closed = True
            return
        self.received += data
        if self.screen is not None:
            self._stream.feed(data)

    def pump(self, timeout=0.1):
        """Reads what arrives within timeout; False once the line has closed."""
        pump_lines([self], timeout)
        return not self.closed

    def wait_until(self, condition, timeout=15.0):
        """Reads until condition() holds, the line closes or the time is up; returns condition()."""
        return wait_lines([self], condition, timeout)

    def wait_for(self, needle, timeout=15.0, start=0):
        """Reads until needle (bytes or Latin-1 text) has arrived at or after offset start."""
        if isinstance(needle, str):
            needle = needle.encode("latin-1")
        return self.wait_until(lambda: needle in self.received[start:], timeout)

    def wait_bytes(self, count, timeout=15.0):
        return self.wait_until(lambda: len(self.received) >= count, timeout)

    def drain(self, timeout=10.0):
        """Reads until the door closes its side of the line."""
        self.wait_until(lambda: False, timeout)

    def read_while_waiting(self, condition, timeout=15.0):
        """Waits for condition() (something outside the line: a pane, a file)
        while taking what arrives, so the door never blocks on a full line;
        the line closing does not end the wait."""
        end = time.time() + timeout
        while not condition() and time.time() < end:
            self.pump(0.02)  # sleeps as long once the line has closed
        return condition()

    def send(self, data, ignore_closed=False):
        """Sends bytes (or Latin-1 text) to the door."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        try:
            if self.sock is not None:
                self.sock.sendall(data)
            else:
                out = self.fd if self.write_fd is None else self.write_fd
                while data:
                    data = data[os.write(out, data):]
        except OSError:
            if not ignore_closed:  # the door has already let go of the line
                raise

    def stop_sending(self):
        """The caller's input ends while it still reads (a socket's write side shut)."""
        self.sock.shutdown(socket.SHUT_WR)

    def hang_up(self):
        """The caller goes: this end is closed."""
        self.close()

    def close(self):
        if self.fd is not None and self.fd >= 0:
            if self.sock is not None:
                self.sock.close()
            else:
                os.close(self.fd)
        if self.write_fd is not None and self.write_fd >= 0:
            os.close(self.write_fd)
        self.fd = self.write_fd = -1
        self.closed = True

    # The caller's screen.
    @property
    def display(self):
        return self.screen.display

    def row(self, n):
        """Row n (1-based) of the caller's screen."""
        return self.screen.display[n - 1]

    def shows(self, text):
        return any(text in r for r in self.screen.display)

    def cell_at(self, text, offset=0):
        """The screen cell offset characters into the first place text shows, or None."""
        for y, row in enumerate(self.screen.display):
            x = row.find(text)
            if x >= 0:
                return self.screen.buffer[y][x + offset]
        return None


def pump_lines(lines, timeout=0.1):
    """One wait of up to timeout for any of lines, and one read from each that has something."""
    ready = [line for line in lines if not line.closed]
    if not ready:
        time.sleep(timeout)
        return
    readable, _, _ = select.select(ready, [], [], timeout)
    for line in readable:
        line._read()


def wait_lines(lines, condition, timeout=15.0):
    """Reads from every line until condition() holds, all lines have closed or the time is up."""
    end = time.time() + timeout
    while not condition() and time.time() < end and any(not line.closed for line in lines):
        pump_lines(lines, min(0.1, max(0.0, end - time.time())))
    return condition()


class Tmux:
    """One detached tmux session of a given size running a command, on a tmux
    server of its own. close() kills the server and makes sure the pane's
    processes have ended. utf8: a UTF-8 terminal (tmux -u, and the C.UTF-8
    locale for the pane's program), as today's xterm-like terminals are."""

    def __init__(self, command, cwd, width=80, height=25, env=None, utf8=False):
        self.name = "quipwal-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
        self.socket = os.path.join(tempfile.gettempdir(), self.name + ".sock")
        self.flags = ["-u"] if utf8 else []
        full_env = dict(os.environ)
        full_env.setdefault("TERM", "xterm-256color")
        if utf8:
            full_env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        if env:
            full_env.update(env)
        self.run("new-session", "-d", "-s", self.name, "-x", str(width), "-y", str(height),
                 "-c", cwd, command, env=full_env)
        self.run("set-option", "-t", self.name, "remain-on-exit", "on")
        pid = self.display("#{pane_pid}")
        self.pane_pid = int(pid) if pid.isdigit() else None

    def run(self, *args, env=None):
        """A tmux command on this session's server."""
        return subprocess.run(["tmux"] + self.flags + ["-S", self.socket] + list(args), env=env,
                              capture_output=True, text=True, check=False)

    def display(self, fmt):
        """A tmux format (display-message -p) for the pane, e.g. "#{alternate_on}"."""
        return self.run("display-message", "-p", "-t", self.name, fmt).stdout.strip()

    def capture(self):
        """The pane's text, one string per row."""
        return self.run("capture-pane", "-p", "-t", self.name).stdout.split("\n")

    def capture_joined(self):
        """The pane's text with wrapped lines joined, for a text that may
        wrap at the pane's edge."""
        return self.run("capture-pane", "-p", "-J", "-t", self.name).stdout.split("\n")

    def capture_escapes(self):
        """The pane with colour escapes (capture-pane -e)."""
        return self.run("capture-pane", "-p", "-e", "-t", self.name).stdout

    def pipe_to(self, path):
        """Appends everything the pane's program writes from now on to path."""
        import shlex
        self.run("pipe-pane", "-t", self.name, "-o", "cat >> %s" % shlex.quote(path))

    def send(self, *keys):
        self.run("send-keys", "-t", self.name, *keys)

    def send_literal(self, text):
        self.run("send-keys", "-t", self.name, "-l", text)

    def shows(self, text, joined=False):
        rows = self.capture_joined() if joined else self.capture()
        return any(text in row for row in rows)

    def wait_text(self, text, timeout=10.0, joined=False):
        return wait_for(lambda: self.shows(text, joined), timeout)

    def process_named(self, name, timeout=10.0):
        """The pid of the pane shell's child whose program is called name (a
        command that execs into the door shows as the door), or None."""
        shell = self.pane_pid

        def child():
            try:
                with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                    pids = [int(p) for p in f.read().split()]
            except (OSError, TypeError):
                return None
            for pid in pids:
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        if os.path.basename(f.read().split(b"\0")[0]) == name.encode():
                            return pid
                except OSError:
                    pass
            return None
        return wait_for(child, timeout)

    def close(self):
        self.run("kill-server")
        # The pane's shell leads its own process group; what it started (the
        # door, a sleep) is given two seconds to go after the hang-up.
        if self.pane_pid is not None:
            end = time.time() + 2
            while group_alive(self.pane_pid) and time.time() < end:
                time.sleep(0.02)
            if group_alive(self.pane_pid):
                try:
                    os.killpg(self.pane_pid, signal.SIGKILL)
                except OSError:
                    pass
        try:
            os.unlink(self.socket)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

"""The pieces every end-to-end test and benchmark shares, each written once:
node directories and drop files, the door as a process, the caller's end of
a line (one reading loop for sockets and pseudo-terminals, with the caller's
screen kept by pyte), tmux, a real telnet client handed over like a BBS
hands a call over, the recording curl for the post script, and the fake
one-liner service.

The pytest fixtures in conftest.py wrap these with clean-up; the benchmarks
import this module by path. Nothing here needs pyte unless a caller's screen
is asked for."""
import base64
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import uuid

SOURCE_DIR = os.environ.get(
    "QUIPWAL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")

# Texts of the door that many tests wait for.
RESET = b"\x1b[0m"
MENU_PROMPT = "dd Oneliner"
# The door log in the node directory.
DOOR_LOG = "quipwal.log"
EDITOR_PROMPT = "Say what?"
NAME_PROMPT = "Enter your name"
# The socket a running door is watched by, in its node directory.
WATCH_SOCKET = ".quipwal.sock"


def default_binary():
    """The door under test: QUIPWAL_BINARY (set by the ctest registration),
    else the release build at the top of the tree."""
    return os.path.abspath(os.environ.get("QUIPWAL_BINARY",
                                          os.path.join(SOURCE_DIR, "build", "quipwal")))


def build_setting(binary, name):
    """A CMake cache setting of the build the binary lies in ("" when unknown)."""
    try:
        with open(os.path.join(os.path.dirname(binary), "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def files_in(node):
    """The names in a node directory, apart from the door's own log."""
    return sorted(set(os.listdir(node)) - {DOOR_LOG})


def door_log_text(node):
    """The text of the node's door log, "" while there is none."""
    try:
        with open(os.path.join(node, DOOR_LOG), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns something true; returns it, or the last value at the timeout."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def processes_in(directory):
    """Processes whose working directory lies in directory (not zombies)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                cwd = os.readlink("/proc/%s/cwd" % entry)
            except OSError:
                continue
            if cwd == directory or cwd.startswith(directory + os.sep):
                found.append(int(entry))
    return found


def command_line(pid):
    """A process's command line and working directory, for a report ("" once it is gone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = f.read().rstrip(b"\0").split(b"\0")
        where = os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        return ""
    return "%s (in %s)" % (" ".join(a.decode("latin-1") for a in argv), where)


# --- Node directories and drop files -------------------------------------

def write_lines(path, lines):
    """Writes text lines with CR LF ends, as BBS software writes drop files."""
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))


def config_lines(drop="DOOR.SYS", bbs="Test BBS", sysop="Sam Sysop", rate="0",
                 list_file="oneliners.xml", script="postquip.sh", user="user",
                 password="secret", service_bbs=None):
    """The nine lines of quipwal.cfg; the service's BBS name defaults to the BBS's."""
    return [bbs, sysop, drop, rate, list_file, script, user, password,
            bbs if service_bbs is None else service_bbs]


def door_sys_lines(name="Test Caller", minutes=60, graphics="GR", port="COM1:", rate="19200",
                   city="Testville"):
    """DOOR.SYS for a caller on a serial port: name (line 10), minutes left
    (line 19), graphics (line 20), port (line 1) and locked rate (line 5)."""
    lines = [port, "19200", "8", "1", rate, "Y", "Y", "Y", "Y", name, city, "555-0100",
             "555-0101", "", "100", "1", "", "", str(minutes), graphics]
    return lines


def write_door_sys(node, **fields):
    write_lines(os.path.join(node, "DOOR.SYS"), door_sys_lines(**fields))


def write_door32(node, comm_type, handle, rate=38400, name="Test Caller", alias="Tester"):
    """DOOR32.SYS handing the door a line: comm_type 2 is a telnet socket
    whose descriptor number is handle."""
    write_lines(os.path.join(node, "DOOR32.SYS"), [
        str(comm_type), str(handle), str(rate), "Test BBS 1.0", "7", name, alias,
        "100", "60", "1", "1"])


def make_node(cfg_lines=None, with_list=True, prefix="quipwal-e2e-"):
    """A fresh node directory holding quipwal.cfg (the sample one, or these
    lines with CR LF ends) and, with_list, the sample list."""
    d = tempfile.mkdtemp(prefix=prefix)
    if cfg_lines is None:
        shutil.copy(os.path.join(EXAMPLES, "quipwal.cfg"), d)
    else:
        write_lines(os.path.join(d, "quipwal.cfg"), cfg_lines)
    if with_list:
        shutil.copy(os.path.join(EXAMPLES, "oneliners.xml"), d)
    return d


DOOR_SYS_FIELDS = ("name", "minutes", "graphics", "port", "rate", "city")


def remote_node(drop="DOOR.SYS", prefix="quipwal-e2e-", with_list=True, **fields):
    """A node directory set up for a remote caller: quipwal.cfg names the drop
    file kind; for DOOR.SYS the drop file is written too. Keyword arguments go
    to door_sys_lines (name, minutes, graphics, port, rate, city) or to
    config_lines (the rest)."""
    caller = {k: v for k, v in fields.items() if k in DOOR_SYS_FIELDS}
    cfg = {k: v for k, v in fields.items() if k not in DOOR_SYS_FIELDS}
    d = make_node(config_lines(drop=drop, **cfg), with_list=with_list, prefix=prefix)
    if drop == "DOOR.SYS":
        write_door_sys(d, **caller)
    return d


# --- The door as a process -------------------------------------------------

class Door:
    """The door (or a script that runs it) as a process: in a session of its
    own (no controlling terminal; new_session=False where preexec_fn makes
    one), standard error kept in a file so that it
    can be read at any time for the assertion messages. Always end it with
    close(), which kills what is left of its process group and reaps it."""

    def __init__(self, binary, args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=None, pass_fds=(), env=None, preexec_fn=None, new_session=True):
        self._err = None
        if stderr is None:
            self._err = tempfile.TemporaryFile(prefix="quipwal-stderr-")
            stderr = self._err
        self.command = [binary] + list(args)
        self.proc = subprocess.Popen(self.command, cwd=cwd, stdin=stdin, stdout=stdout,
                                     stderr=stderr, pass_fds=pass_fds, env=env,
                                     preexec_fn=preexec_fn, start_new_session=new_session)
        self.pid = self.proc.pid

    def poll(self):
        return self.proc.poll()

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout):
        """The exit code, or None (and the door killed) after the timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        """Kills the door and whatever it started in its process group, and reaps it."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                self.proc.kill()
        self.proc.wait()

    def stderr_text(self):
        """What the door has written to standard error so far (the sysop's copy of its messages)."""
        if self._err is None:
            return ""
        self._err.flush()
        with open(self._err.fileno(), "rb", closefd=False) as f:
            f.seek(0)
            return f.read().decode("latin-1")

    def close(self):
        self.kill()
        if self._err is not None:
            self._err.close()
            self._err = None


def run_door(binary, args, cwd, input=None, timeout=30, preexec_fn=None):
    """Runs the door to its end with no controlling terminal (so the console is
    headless); returns subprocess.run's result."""
    return subprocess.run([binary] + list(args), cwd=cwd, input=input, capture_output=True,
                          stdin=None if input is not None else subprocess.DEVNULL,
                          timeout=timeout, start_new_session=True, preexec_fn=preexec_fn)


# --- The caller's end of a line --------------------------------------------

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


def start_on_socketpair(binary, args, node, screen=False, **door_options):
    """The door with a caller on a socketpair as its standard input and output
    (give /S in args). Returns (Door, Line)."""
    mine, theirs = socket.socketpair()
    try:
        door = Door(binary, args, node, stdin=theirs, stdout=theirs, **door_options)
    finally:
        theirs.close()
    return door, Line(mine, screen=screen)


class SocketCaller:
    """A caller on the other end of a Unix socket that becomes the door's
    standard input and output (/S), while the door's terminal stays the one it
    was started in (so the sysop's console can be a tmux pane).

    command() is the shell command line to run (in tmux); accept() takes the
    door's connection and returns the caller's Line."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quipwal-caller-")
        self.path = os.path.join(self.dir, "caller.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.line = None

    def command(self, binary, args, prefix=""):
        """Shell command that connects to this caller and execs the door on the socket."""
        code = ("import os,socket,sys;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
                "os.dup2(s.fileno(),0);os.dup2(s.fileno(),1);os.execvp(sys.argv[2],sys.argv[2:])")
        parts = [prefix, "/usr/bin/python3", "-c", "'%s'" % code, self.path, binary] + list(args)
        return " ".join(p for p in parts if p)

    def accept(self, timeout=10.0, screen=False):
        self.listener.settimeout(timeout)
        conn, _ = self.listener.accept()
        conn.settimeout(None)
        self.line = Line(conn, screen=screen)
        return self.line

    def close(self):
        if self.line is not None:
            self.line.close()
        self.listener.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Pty:
    """A pseudo-terminal pair: the master is the far end (the caller's modem,
    or the sysop's terminal), the slave is handed to the door."""

    def __init__(self, rows=None, cols=None):
        import pty
        self.master, self.slave = pty.openpty()
        self._line = None
        if rows:
            self.set_size(rows, cols)

    @property
    def name(self):
        return os.ttyname(self.slave)

    def set_size(self, rows, cols):
        import fcntl
        import struct
        import termios
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def attrs(self):
        """The slave side's termios settings."""
        import termios
        return termios.tcgetattr(self.slave)

    def master_line(self, screen=False):
        """The master side as a Line, which close() closes with the rest."""
        if self._line is None:
            self._line = Line(self.master, screen=screen)
        return self._line

    def close_master(self):
        if self._line is not None:
            self._line.close()
        elif self.master >= 0:
            os.close(self.master)
        self.master = -1

    def close_slave(self):
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1

    def close(self):
        self.close_master()
        self.close_slave()


def libfaketime_env(**settings):
    """The door's environment with libfaketime preloaded and its settings
    (FAKETIME="+0 x10" speeds both clocks up tenfold); None when libfaketime
    is not installed."""
    import glob
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1") +
                   glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    if not found:
        return None
    asan = os.environ.get("ASAN_OPTIONS", "")
    # ASan refuses to start behind another preloaded library unless told not to mind.
    return dict(os.environ, LD_PRELOAD=found[0],
                ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0",
                **settings)


class SteppedClock:
    """libfaketime's wall clock for the door, set by writing a start time
    ("@YYYY-MM-DD HH:MM:SS") that the door's clock reads on every call: a new
    start time steps the wall clock as a time server's correction would. The
    monotonic clock is left alone, as such steps leave it. env() is what the
    door's environment needs; None when libfaketime is not installed."""

    def __init__(self, start):
        fd, self.path = tempfile.mkstemp(prefix="quipwal-clock-")
        os.close(fd)
        self.set(start)

    def set(self, when):
        with open(self.path, "w") as f:
            f.write("@%s\n" % when)

    def env(self):
        return libfaketime_env(FAKETIME_TIMESTAMP_FILE=self.path, FAKETIME_NO_CACHE="1",
                               FAKETIME_DONT_FAKE_MONOTONIC="1")

    def close(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


def raise_open_files_limit(at_least):
    """Raises this process's open-files limit (which the door inherits) to at
    least at_least descriptors; skips the test where the hard limit is lower."""
    import resource
    import pytest
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < at_least:
        pytest.skip("the open-files limit cannot be raised to %d" % at_least)
    if soft != resource.RLIM_INFINITY and soft < at_least:
        resource.setrlimit(resource.RLIMIT_NOFILE, (at_least, hard))


def strace_delaying(syscalls, seconds):
    """(command prefix, environment) that run a program under strace with each
    of the system calls held back for seconds as it is entered (to force one
    order of a race), or None where strace cannot trace. LeakSanitizer cannot
    work under a tracer, so a sanitizer build's leak check is turned off."""
    strace = shutil.which("strace")
    if strace is None or subprocess.run([strace, "-qq", "-o", "/dev/null", "true"],
                                        capture_output=True).returncode != 0:
        return None
    names = ",".join(syscalls)
    prefix = [strace, "-qq", "-o", "/dev/null", "-e", "trace=" + names,
              "-e", "inject=%s:delay_enter=%d" % (names, int(seconds * 1000000))]
    options = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
    return prefix, env


def as_controlling_terminal():
    """For preexec_fn: a session of its own whose controlling terminal is standard input."""
    import fcntl
    import termios
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


# --- tmux --------------------------------------------------------------------

def as_other_user(argv, uid=65534):
    """argv run as another user (nobody) that still passes file permissions
    (CAP_DAC_OVERRIDE kept as an ambient capability), so that only a peer
    check can stop it; None where that cannot be done (not root, no setpriv)."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        return None
    return [setpriv, "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
            "--inh-caps=+dac_override", "--ambient-caps=+dac_override"] + list(argv)


def watch_socket_client(path, hello=b"h\x00\x02\x01\x01", timeout=5.0):
    """A python3 command that connects to a door's socket, says hello (by
    default: watch), and prints what came back as hex (empty: closed at once)."""
    # A door that refuses the peer may close before the hello is sent: a
    # broken pipe then is "closed at once", not a failure of the client.
    code = ("import socket,sys,time;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
            "s.settimeout(%r);d=b''\n"
            "try:\n s.sendall(bytes.fromhex(sys.argv[2]))\n while True:\n"
            "  c=s.recv(65536)\n  if not c: break\n  d+=c\n"
            "except OSError: pass\nprint(d.hex())" % timeout)
    return ["/usr/bin/python3", "-c", code, path, hello.hex()]


def _group_alive(pgid):
    """Whether a process group still has a member that is not a zombie."""
    try:
        os.killpg(pgid, 0)
    except OSError:
        return False
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False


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
            while _group_alive(self.pane_pid) and time.time() < end:
                time.sleep(0.02)
            if _group_alive(self.pane_pid):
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


class TelnetCall:
    """A real telnet client in tmux calling a listener on 127.0.0.1 (port 0);
    the accepted socket is handed to the door through DOOR32.SYS, as a BBS
    hands a call over. The pane is the caller's screen."""

    # What a BBS says before the door starts: it echoes and needs no go-ahead,
    # which puts the client in character mode.
    CHARACTER_MODE = b"\xff\xfb\x01\xff\xfb\x03"

    def __init__(self, node, alias="Tester", character_mode=True, crlf=False, utf8=False):
        """crlf: the client sends CR LF for Enter instead of its default CR NUL;
        utf8: the client runs in a UTF-8 terminal (see Tmux)."""
        self.node = node
        self.alias = alias
        self.character_mode = character_mode
        self.door = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        self.home = tempfile.mkdtemp(prefix="quipwal-telnet-")
        if crlf:
            with open(os.path.join(self.home, ".telnetrc"), "w") as f:
                f.write("DEFAULT toggle crlf\n")
        self.tmux = None
        self.tmux = Tmux("telnet 127.0.0.1 %d; echo TELNET-DONE; sleep 30" % port, node,
                         env={"HOME": self.home}, utf8=utf8)

    def start(self, binary, extra_args=(), timeout=10.0, args=None, drop_dir=None, env=None):
        """Accepts the client's call and starts the door on it (args in place
        of /D<node> and extra_args: another program, such as the door script,
        with the drop file written into drop_dir); returns the door, or None
        when the client never connected."""
        self.listener.settimeout(timeout)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return None
        try:
            if self.character_mode:
                conn.sendall(self.CHARACTER_MODE)
            where = drop_dir or self.node
            write_door32(where, 2, conn.fileno(), alias=self.alias)
            if args is None:
                args = ["/D" + self.node] + list(extra_args)
            self.door = Door(binary, args, where, pass_fds=[conn.fileno()], env=env)
        finally:
            conn.close()  # the door holds the call now, as under a BBS
        return self.door

    def close(self):
        if self.door is not None:
            self.door.close()
        if self.tmux is not None:
            self.tmux.close()
        self.listener.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- The door script --------------------------------------------------------

def door_script(binary):
    """The door script the build made beside the door
    (<build>/generated/quipwal-door.sh): the examples' one with the build's
    service host and version filled in; it runs the door named by QUIPWAL_BIN."""
    return os.path.join(os.path.dirname(binary), "generated", "quipwal-door.sh")


def script_env(binary, node, service=None, **settings):
    """The door script's environment for one node directory: no proxy or
    QUIPWAL_ setting of the caller's own, the door binary, and the fake
    service as curl's proxy."""
    env = {k: v for k, v in os.environ.items()
           if "proxy" not in k.lower() and not k.startswith("QUIPWAL_")}
    env.update(PATH="/usr/bin:/bin", QUIPWAL_BIN=binary, QUIPWAL_NODE_DIR=node)
    if service is not None:
        env["http_proxy"] = service.proxy
    env.update(settings)
    return env


def door_script_log(node):
    """The door script's log in the node directory ("" when there is none)."""
    try:
        with open(os.path.join(node, "quipwal-door.log"), encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


def kept_posts(node):
    """The names of the posts kept in the node's outbox."""
    try:
        return sorted(n for n in os.listdir(os.path.join(node, "outbox")) if n.endswith(".sh"))
    except OSError:
        return []


def post_through_script(doors, node, env, text):
    """One whole call through the door script on /S (the node's DOOR.SYS)
    that posts text; the script must end with 0. doors keeps the process
    (the door fixture)."""
    d, line = start_on_socketpair("sh", [door_script(doors.binary), "1", node, "/S"], node,
                                  env=env)
    doors.keep(d)
    try:
        confirm_oneliner(line, text)
        assert d.wait(40) == 0, d.stderr_text()
    finally:
        line.close()


def confirm_oneliner(line, text):
    """The caller adds text from the menu and confirms it."""
    assert line.wait_for(MENU_PROMPT), "the caller got no menu: %r" % line.received[-300:]
    line.send("a")
    assert line.wait_for(EDITOR_PROMPT, 5), "no line editor"
    line.send(text + "\r")
    assert line.wait_for("Add this?"), "no yes/no question"
    line.send("y\r", ignore_closed=True)


def settle(directory, timeout=30.0):
    """Waits until no process works in directory any more (the door
    script's senders run on after the call); kills what is left after the
    timeout and returns False then."""
    if wait_for(lambda: not processes_in(directory), timeout):
        return True
    for pid in processes_in(directory):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return False


# --- The post script, run with a curl that records instead of posting --------

FAKE_CURL = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["FAKE_CURL_LOG"], "w") as f:
    json.dump({"argv": sys.argv[1:], "stdin": sys.stdin.read()}, f)
"""


class RecordingCurl:
    """A curl first on PATH that records its arguments and standard input
    instead of reaching the service."""

    def __init__(self):
        self.bindir = tempfile.mkdtemp(prefix="quipwal-fakecurl-")
        curl = os.path.join(self.bindir, "curl")
        with open(curl, "w") as f:
            f.write(FAKE_CURL)
        os.chmod(curl, 0o755)
        self.log = os.path.join(self.bindir, "curl.json")

    def run_script(self, node, script="postquip.sh"):
        """Runs the post script with sh in node. Returns (exit code, its
        standard error, {"argv", "stdin"} of curl or None when it never ran)."""
        if os.path.exists(self.log):
            os.unlink(self.log)
        env = dict(os.environ, PATH=self.bindir + os.pathsep + os.environ.get("PATH", ""),
                   FAKE_CURL_LOG=self.log)
        run = subprocess.run(["sh", script], cwd=node, env=env, capture_output=True,
                             timeout=10)
        got = None
        if os.path.exists(self.log):
            with open(self.log) as f:
                got = json.load(f)
        return run.returncode, run.stderr, got

    def post_from(self, node, script="postquip.sh"):
        """Runs the post script the door left in node, which must be there
        with mode 0600 (it holds the password) and end well after running
        curl; returns what curl recorded."""
        path = os.path.join(node, script)
        assert os.path.exists(path), "no post script"
        mode = os.stat(path).st_mode & 0o7777
        assert mode == 0o600, "post script mode %o" % mode
        code, errors, got = self.run_script(node, script)
        assert code == 0, "the post script failed: %r" % errors
        assert got is not None, "the post script did not run curl"
        return got

    def close(self):
        shutil.rmtree(self.bindir, ignore_errors=True)


def decode_form(form):
    """The fields of curl's -d form data, in order, values percent-decoded (Latin-1)."""
    fields = []
    for part in form.split("&"):
        name, _, value = part.partition("=")
        fields.append((name, urllib.parse.unquote_to_bytes(value).decode("latin-1")))
    return fields


def posted_fields(recorded):
    """The decoded form fields of a recorded curl call, or None without -d."""
    argv = recorded["argv"]
    if "-d" not in argv[:-1]:
        return None
    return decode_form(argv[argv.index("-d") + 1])


# --- The one-liner service ---------------------------------------------------

SERVED_TEXT = "Fresh from the fake service"
SERVED_LIST = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oneliners>\n  <oneliner>\n"
               "    <id>77</id>\n    <text>%s</text>\n    <alias>Proxy</alias>\n"
               "    <bbsname>Loopback BBS</bbsname>\n    <posted>2026-12-22 20:00</posted>\n"
               "  </oneliner>\n</oneliners>\n" % SERVED_TEXT)


class FakeService:
    """The one-liner service on a free port of 127.0.0.1: GET gives the list
    (or 503 while fail_list is set), POST is recorded and answered (503 while
    fail_post is set, after post_delay seconds). Give it to curl as its HTTP
    proxy (http_proxy), so requests keep the real service's URL, which
    arrives in proxy form (absolute).

    Any other answer: on_get(handler) writes the whole answer to a GET;
    on_post(form body) -> (status, answer bytes or an iterable of chunks,
    sent without a length) answers a POST, which counts as taken (in
    posts()) only for a 2xx status."""

    def __init__(self, served=SERVED_LIST):
        self.requests = []
        self.fail_list = False
        self.fail_post = False
        self.post_delay = 0.0
        self.on_get = None
        self.on_post = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self, body=b""):
                service.requests.append({"method": self.command, "url": self.path,
                                         "auth": self.headers.get("Authorization", ""),
                                         "body": body})

            def do_GET(self):
                self._record()
                if service.on_get is not None:
                    try:
                        service.on_get(self)
                    except OSError:  # the client stopped reading, as it may
                        pass
                    return
                if service.fail_list:
                    self.send_error(503)
                    return
                data = served.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                time.sleep(service.post_delay)
                if service.on_post is not None:
                    status, data = service.on_post(body)
                    service.requests.append({"method": "POST" if 200 <= status < 300 else
                                             "POST refused", "url": self.path, "auth":
                                             self.headers.get("Authorization", ""),
                                             "body": body, "status": status})
                    try:
                        self.send_response(status)
                        if isinstance(data, bytes):
                            self.send_header("Content-Length", str(len(data)))
                            data = [data]
                        self.end_headers()  # else the answer ends when the connection does
                        for chunk in data:
                            self.wfile.write(chunk)
                    except OSError:
                        pass
                    return
                if service.fail_post:
                    service.requests.append({"method": "POST refused", "url": self.path,
                                             "auth": "", "body": body})
                    self.send_error(503)
                    return
                self._record(body)
                data = b"<result>ok</result>\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.proxy = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def attempts(self):
        """Every POST that reached the service, taken or not."""
        return [r for r in self.requests if r["method"].startswith("POST")]

    def gets(self):
        return [r for r in self.requests if r["method"] == "GET"]

    def posts(self):
        return [r for r in self.requests if r["method"] == "POST"]

    @staticmethod
    def basic_auth(user, password):
        return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(5)


class SilentService:
    """A listener on 127.0.0.1 that takes every connection and never answers:
    a service that hangs. Give .proxy to curl as its HTTP proxy."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.proxy = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.taken = []
        self._stop = False
        self._thread = threading.Thread(target=self._take, daemon=True)
        self._thread.start()

    def _take(self):
        self.listener.settimeout(0.1)
        while not self._stop:
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.taken.append(conn)

    def close(self):
        self._stop = True
        self._thread.join(5)
        for conn in self.taken:
            conn.close()
        self.listener.close()


# --- The documents' word on where files are installed ------------------------

# What a sysop reads: each names installed paths to copy, run or open.
DOCUMENTS = ("README.md", "docs/wiring.md", "docs/hub.md", "docs/quipwal.1",
             "docs/quipwal-door.1", "docs/quipwal-direct.1", "docs/quipwal-hub.1",
             "examples/quipwal-hub.service", "examples/hub.conf")


def documented_paths(prefix):
    """Every installed path under prefix (/usr for the Debian packages,
    /usr/local for cmake --install) that the documents name, as
    [(document, path)]: the programs in bin/, the man pages and the
    documentation directories (the door's, and the hub's package's) and what
    is in them."""
    pattern = re.compile(re.escape(prefix) + r"/(?:bin/quipwal[\w-]*|share/man/man1(?:/[\w.-]+)?"
                         r"|share/doc/quipwal(?:-hub)?(?![\w-])(?:/[\w.-]+)?)")
    found = []
    for document in DOCUMENTS:
        with open(os.path.join(SOURCE_DIR, document), encoding="utf-8") as f:
            text = f.read().replace("\\-", "-")  # a man page's hyphens
        found += [(document, m.group(0).rstrip(".")) for m in pattern.finditer(text)]
    return found

"""The door as a process and the lines a call comes in on: standard input
and output on a socketpair or a Unix socket, a pseudo-terminal standing in
for the serial port, a real telnet client handed over through DOOR32.SYS as
a BBS hands a call over; and what a test changes around the process (its
clock, its open-files limit, strace, its controlling terminal, its user)."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile

from .nodes import write_door32
from .screens import Line, Tmux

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

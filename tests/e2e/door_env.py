"""Shared helpers for the end-to-end tests: a node directory with a
configuration and a list file, and the door running inside tmux."""
import os
import shutil
import subprocess
import tempfile
import time
import uuid

SOURCE_DIR = os.environ.get(
    "QUIPWAL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")


def make_node(cfg_lines=None, with_list=True):
    """A fresh node directory holding quipwal.cfg (CR LF lines) and the sample list."""
    d = tempfile.mkdtemp(prefix="quipwal-e2e-")
    if cfg_lines is None:
        shutil.copy(os.path.join(EXAMPLES, "quipwal.cfg"), d)
    else:
        with open(os.path.join(d, "quipwal.cfg"), "wb") as f:
            f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in cfg_lines))
    if with_list:
        shutil.copy(os.path.join(EXAMPLES, "oneliners.xml"), d)
    return d


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns something true; returns it, or None at the timeout."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class Tmux:
    """One detached tmux session of a given size running a command."""

    def __init__(self, command, cwd, width=80, height=25, env=None):
        self.name = "quipwal-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
        self.socket = os.path.join(tempfile.gettempdir(), self.name + ".sock")
        full_env = dict(os.environ)
        full_env.setdefault("TERM", "xterm-256color")
        if env:
            full_env.update(env)
        self._tmux("new-session", "-d", "-s", self.name, "-x", str(width), "-y", str(height),
                   "-c", cwd, command, env=full_env)
        self._tmux("set-option", "-t", self.name, "remain-on-exit", "on")

    def _tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), env=env,
                              capture_output=True, text=True, check=False)

    def capture(self):
        """The pane's text, one string per row."""
        return self._tmux("capture-pane", "-p", "-t", self.name).stdout.split("\n")

    def capture_escapes(self):
        """The pane with colour escapes (capture-pane -e)."""
        return self._tmux("capture-pane", "-p", "-e", "-t", self.name).stdout

    def send(self, *keys):
        self._tmux("send-keys", "-t", self.name, *keys)

    def send_literal(self, text):
        self._tmux("send-keys", "-t", self.name, "-l", text)

    def dead_status(self):
        """The command's exit status once it has ended, else None."""
        out = self._tmux("display-message", "-p", "-t", self.name,
                         "#{pane_dead} #{pane_dead_status}").stdout.split()
        if len(out) == 2 and out[0] == "1":
            return int(out[1])
        return None

    def wait_text(self, text, timeout=10.0):
        return wait_for(lambda: any(text in row for row in self.capture()), timeout)

    def close(self):
        self._tmux("kill-server")
        try:
            os.unlink(self.socket)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


DOOR_SYS_LINES = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Test Caller",
                  "Testville", "555-0100", "555-0101", "", "100", "1", "", "", "60", "GR"]


def write_lines(path, lines):
    """Writes text lines with CR LF ends, as BBS software writes drop files."""
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))


def remote_node(minutes=60, graphics="GR", name="Test Caller"):
    """A node directory set up for a remote caller: quipwal.cfg names DOOR.SYS."""
    cfg = ["Test BBS", "Sam Sysop", "DOOR.SYS", "0", "oneliners.xml", "postquip.sh",
           "user", "secret", "Test BBS"]
    d = make_node(cfg)
    lines = list(DOOR_SYS_LINES)
    lines[9] = name
    lines[18] = str(minutes)
    lines[19] = graphics
    write_lines(os.path.join(d, "DOOR.SYS"), lines)
    return d


class SocketCaller:
    """A caller on the other end of a Unix socket that becomes the door's
    standard input and output (/S), while the door's terminal stays the one
    it was started in (so the sysop's console can be watched in tmux).

    Use command() as the command line to run (in tmux or directly)."""

    def __init__(self):
        import socket
        self.dir = tempfile.mkdtemp(prefix="quipwal-caller-")
        self.path = os.path.join(self.dir, "caller.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.conn = None
        self.received = b""

    def command(self, binary, args, prefix=""):
        """Shell command that connects to this caller and execs the door on the socket."""
        code = ("import os,socket,sys;s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);"
                "os.dup2(s.fileno(),0);os.dup2(s.fileno(),1);os.execvp(sys.argv[2],sys.argv[2:])")
        parts = [prefix, "/usr/bin/python3", "-c", "'%s'" % code, self.path, binary] + list(args)
        return " ".join(p for p in parts if p)

    def accept(self, timeout=10.0):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(0.1)
        return self.conn

    def pump(self):
        """Reads what has arrived; returns False once the door closed the line."""
        import socket
        try:
            chunk = self.conn.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not chunk:
            return False
        self.received += chunk
        return True

    def wait_for(self, needle, timeout=10.0):
        if isinstance(needle, str):
            needle = needle.encode("latin-1")
        end = time.time() + timeout
        while needle not in self.received and time.time() < end:
            if not self.pump():
                break
        return needle in self.received

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.conn.sendall(data)

    def close(self):
        for s in (self.conn, self.listener):
            if s is not None:
                s.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# --- The caller's side of a line: a screen fed with what arrives, and the
# --- door started on a descriptor (shared by the line and one-liner tests).

class CallerScreen:
    """The caller's terminal: every byte received, and an emulator fed with them."""

    def __init__(self):
        import pyte
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.received = b""

    def feed(self, data):
        self.received += data
        self.stream.feed(data)

    def row(self, n):
        """Row n (1-based) of the caller's screen."""
        return self.screen.display[n - 1]

    def shows(self, text):
        return any(text in r for r in self.screen.display)


def pump(read_fd, caller, until, timeout=15.0):
    """Reads from read_fd into the caller's screen until until() holds, the
    line closes or the time is up. Returns until()."""
    import select
    end = time.time() + timeout
    while not until() and time.time() < end:
        r, _, _ = select.select([read_fd], [], [], 0.1)
        if not r:
            continue
        try:
            data = os.read(read_fd, 65536)
        except OSError:  # a pseudo-terminal whose other side is gone
            break
        if not data:
            break
        caller.feed(data)
    return until()


def drain(read_fd, caller, timeout=5.0):
    """Reads until the door closes its side of the line."""
    pump(read_fd, caller, lambda: False, timeout)


def start_door(binary, args, node, pass_fds=(), stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, env=None):
    """The door in its own session (no controlling terminal), the sysop's
    console on a pipe."""
    return subprocess.Popen([binary] + list(args), cwd=node, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, pass_fds=pass_fds, start_new_session=True,
                            env=env)


def ended(proc, timeout):
    """The door's exit code, or None (and the door killed) after the timeout."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def write_door32(node, comm_type, handle, rate=38400, name="Test Caller", alias="Tester"):
    write_lines(os.path.join(node, "DOOR32.SYS"), [
        str(comm_type), str(handle), str(rate), "Test BBS 1.0", "7", name, alias,
        "100", "60", "1", "1"])


class TelnetCall:
    """A real telnet client in tmux calling a listener on 127.0.0.1 (port 0);
    the accepted socket is handed to the door through DOOR32.SYS, as a BBS
    hands a call over. The pane is the caller's screen."""

    # What a BBS says before the door starts: it echoes and needs no go-ahead,
    # which puts the client in character mode.
    CHARACTER_MODE = b"\xff\xfb\x01\xff\xfb\x03"

    def __init__(self, node, alias="Tester", character_mode=True, crlf=False):
        """crlf: the client sends CR LF for Enter instead of its default CR NUL."""
        import socket
        self.node = node
        self.alias = alias
        self.character_mode = character_mode
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        self.home = tempfile.mkdtemp(prefix="quipwal-telnet-")
        if crlf:
            with open(os.path.join(self.home, ".telnetrc"), "w") as f:
                f.write("DEFAULT toggle crlf\n")
        self.tmux = Tmux("telnet 127.0.0.1 %d; echo TELNET-DONE; sleep 30" % port, node,
                         env={"HOME": self.home})
        self.proc = None

    def start(self, binary, extra_args=(), timeout=10.0):
        """Accepts the client's call and starts the door on it; returns the
        door's process, or None when the client never connected."""
        import socket
        self.listener.settimeout(timeout)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            return None
        if self.character_mode:
            conn.sendall(self.CHARACTER_MODE)
        write_door32(self.node, 2, conn.fileno(), alias=self.alias)
        self.proc = start_door(binary, ["/D" + self.node] + list(extra_args), self.node,
                               pass_fds=[conn.fileno()])
        conn.close()  # the door holds the call now, as under a BBS
        return self.proc

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.tmux.close()
        self.listener.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- The post script the door leaves behind, run with a curl that records
# --- what it was given instead of reaching the service.

FAKE_CURL = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["FAKE_CURL_LOG"], "w") as f:
    json.dump({"argv": sys.argv[1:], "stdin": sys.stdin.read()}, f)
"""


def run_post_script(node, script="postquip.sh"):
    """Runs the script with sh in node, the recording curl first on PATH.
    Returns (exit code, its standard error, {"argv", "stdin"} of curl or None)."""
    import json
    bindir = tempfile.mkdtemp(prefix="quipwal-fakecurl-")
    try:
        curl = os.path.join(bindir, "curl")
        with open(curl, "w") as f:
            f.write(FAKE_CURL)
        os.chmod(curl, 0o755)
        log = os.path.join(bindir, "curl.json")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   FAKE_CURL_LOG=log)
        run = subprocess.run(["sh", script], cwd=node, env=env, capture_output=True,
                             timeout=10)
        got = None
        if os.path.exists(log):
            with open(log) as f:
                got = json.load(f)
        return run.returncode, run.stderr, got
    finally:
        shutil.rmtree(bindir, ignore_errors=True)


def decode_form(form):
    """The fields of curl's -d form data, in order, values percent-decoded (Latin-1)."""
    import urllib.parse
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

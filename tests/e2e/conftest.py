"""Fixtures of the end-to-end tests. Each gives one piece of a call (a node
directory, the door, the caller's line, a tmux pane, the recording curl, the
fake service) and takes it down again at teardown, on failure too. The pieces
themselves are in door_env.py, which the benchmarks share.

When a test fails, the report shows the standard error of every door it
started and the text of every tmux pane it opened."""
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import tty

import pytest

pytest.register_assert_rewrite("door_env")
import door_env  # noqa: E402

EXHIBITS = pytest.StashKey()


def _exhibit(request, title, show):
    """Adds show() (a text) to what a failure of this test reports."""
    request.node.stash.setdefault(EXHIBITS, []).append((title, show))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        for title, show in item.stash.get(EXHIBITS, []):
            try:
                text = show()
            except Exception as e:  # the exhibit is gone; say so instead
                text = "(not available: %r)" % e
            if text:
                report.sections.append((title, text))


@pytest.fixture(scope="session", autouse=True)
def private_tmp():
    """Every temporary directory, file and socket of the run is made in one
    directory of its own; at the end of the run it must be empty and no
    process may still work in it (what is left is killed and removed, and the
    run reports it)."""
    base = tempfile.mkdtemp(prefix="quipwal-e2e-run-")
    before = tempfile.tempdir
    tempfile.tempdir = base
    yield base
    tempfile.tempdir = before
    left = sorted(os.path.relpath(os.path.join(d, n), base)
                  for d, dirs, files in os.walk(base) for n in dirs + files)
    stray = door_env.processes_in(base)
    commands = {pid: door_env.command_line(pid) for pid in stray}
    for pid in stray:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(base, ignore_errors=True)
    assert not left and not stray, "left behind by the tests: files %r, processes %r" % (
        left, commands)


@pytest.fixture(scope="session")
def binary():
    """The door's path: QUIPWAL_BINARY, else the release build (build/quipwal)."""
    path = door_env.default_binary()
    if not os.access(path, os.X_OK):
        pytest.fail("no door at %s: build it first (cmake --build build) or set QUIPWAL_BINARY"
                    % path, pytrace=False)
    return path


@pytest.fixture(scope="module")
def installed_prefix(binary):
    """The build installed with `cmake --install` into a scratch prefix that
    any user may read and run from (mode 0755); removed after the module."""
    work = tempfile.mkdtemp(prefix="quipwal-prefix-")
    try:
        os.chmod(work, 0o755)
        r = subprocess.run(["cmake", "--install", os.path.dirname(binary), "--prefix", work],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, "cmake --install failed: %s%s" % (r.stdout, r.stderr)
        yield work
    finally:
        shutil.rmtree(work, ignore_errors=True)


class BbsUser:
    """The user a BBS runs its doors as: nobody (through setpriv, without
    any of root's powers) when the tests run as root, else the user running
    them; home is a directory of its own for node directories."""

    def __init__(self, scratch):
        self.root = os.geteuid() == 0
        self.uid = 65534 if self.root else os.getuid()
        self.name = pwd.getpwuid(self.uid).pw_name
        self.home = os.path.join(scratch, "home")
        os.mkdir(self.home)
        os.chmod(self.home, 0o755)
        if self.root:
            os.chown(self.home, self.uid, self.uid)

    def argv(self, argv):
        """argv run as this user."""
        if not self.root:
            return list(argv)
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid,
                "--clear-groups"] + list(argv)


@pytest.fixture
def bbs_user(private_tmp, scratch):
    """The BBS's user (BbsUser), who may pass through the run's temporary
    directories to its home in scratch."""
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        pytest.skip("needs setpriv to run as the BBS's user")
    modes = {d: stat.S_IMODE(os.stat(d).st_mode) for d in (private_tmp, scratch)}
    for d, mode in modes.items():
        os.chmod(d, mode | 0o711)
    yield BbsUser(scratch)
    for d, mode in modes.items():
        os.chmod(d, mode)


@pytest.fixture
def scratch():
    """A fresh empty directory, removed at teardown (pytest's tmp_path is kept
    after the run, so the tests do not use it)."""
    d = tempfile.mkdtemp(prefix="quipwal-scratch-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


class Nodes:
    """Makes node directories; all are removed at teardown."""

    def __init__(self):
        self.made = []

    def local(self, cfg_lines=None, with_list=True):
        """The sample quipwal.cfg (local mode) or these lines, and the sample list."""
        return self.keep(door_env.make_node(cfg_lines, with_list))

    def remote(self, **fields):
        """Set up for a remote caller (door_env.remote_node): drop="DOOR.SYS"
        (written too), "DOOR32.SYS" (written by the test or the telnet call),
        "DORINFO.DEF"; caller and configuration fields by name."""
        return self.keep(door_env.remote_node(**fields))

    def keep(self, path):
        """Removes path at teardown too."""
        self.made.append(path)
        return path

    def close(self):
        for path in self.made:
            shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def nodes():
    made = Nodes()
    yield made
    made.close()


@pytest.fixture
def node(nodes):
    """A node directory with the sample configuration (local mode) and list."""
    return nodes.local()


@pytest.fixture
def remote_node(nodes):
    """A node directory for a remote caller: quipwal.cfg names DOOR.SYS, which is written."""
    return nodes.remote()


class Doors:
    """Starts doors and keeps them for teardown and for a failure's report."""

    def __init__(self, request, binary):
        self._request = request
        self.binary = binary
        self.started = []

    def __call__(self, args, node, binary=None, **options):
        return self.keep(door_env.Door(binary or self.binary, args, node, **options))

    def keep(self, d):
        """Takes a door started elsewhere into the fixture's care."""
        self.started.append(d)
        _exhibit(self._request, "standard error of %s" % " ".join(d.command), d.stderr_text)
        return d

    def close(self):
        for d in self.started:
            d.close()


@pytest.fixture
def door(request, binary):
    """Starts the door: door(args, node, **options of door_env.Door) -> Door
    (binary= another program, such as the door script). Every door is killed
    and reaped at teardown; its standard error goes into a failure's report."""
    doors = Doors(request, binary)
    yield doors
    doors.close()


class Calls:
    """Starts the door for a remote caller on one of the ways in, each
    returning (Door, Line); screen=True keeps the caller's screen (pyte).
    Further keyword arguments go to door_env.Door."""

    def __init__(self, door, pty_pair):
        self._door = door
        self._pty_pair = pty_pair
        self.lines = []

    def _keep(self, d, line):
        self._door.keep(d)
        self.lines.append(line)
        return d, line

    def stdio(self, node, extra_args=(), screen=False, **options):
        """/S: the door's standard input and output are a socket (a socketpair)."""
        return self._keep(*door_env.start_on_socketpair(
            self._door.binary, ["/S", "/D" + node] + list(extra_args), node, screen=screen,
            **options))

    def door32(self, node, extra_args=(), screen=False, handle=None, **options):
        """A socket handed over by its descriptor in DOOR32.SYS (written here):
        the socket's own number, or handle (the open-files limit is raised
        for it when needed; the test is skipped where the system forbids)."""
        mine, theirs = socket.socketpair()
        fd = theirs.fileno()
        try:
            if handle is not None:
                door_env.raise_open_files_limit(handle + 1)
                os.dup2(theirs.fileno(), handle)
                fd = handle
            door_env.write_door32(node, 2, fd)
            d = door_env.Door(self._door.binary, ["/D" + node] + list(extra_args), node,
                              pass_fds=[fd], **options)
        finally:
            theirs.close()
            if handle is not None:
                os.close(handle)
        return self._keep(d, door_env.Line(mine, screen=screen))

    def serial(self, node, extra_args=(), screen=False, **options):
        """/P: a pseudo-terminal standing in for the serial port; the caller
        has the raw master side, the slave stays open here until teardown."""
        p = self._pty_pair()
        tty.setraw(p.master)
        d = self._door(["/P" + p.name, "/D" + node] + list(extra_args), node, **options)
        return d, p.master_line(screen=screen)

    def close(self):
        for line in self.lines:
            line.close()


@pytest.fixture
def calls(door, pty_pair):
    """The door with a caller on its line: calls.stdio(node), calls.door32(node),
    calls.serial(node) -> (Door, Line). Lines are closed at teardown."""
    made = Calls(door, pty_pair)
    yield made
    made.close()


@pytest.fixture
def socket_caller():
    """A caller behind a Unix socket for a door started elsewhere (in tmux):
    socket_caller() -> door_env.SocketCaller; use .command() to start the
    door and .accept() for the caller's Line. Closed at teardown."""
    made = []

    def make():
        made.append(door_env.SocketCaller())
        return made[-1]
    yield make
    for caller in made:
        caller.close()


@pytest.fixture
def tmux(request):
    """A terminal: tmux(command, cwd, width=80, height=25, env=None) ->
    door_env.Tmux, the sysop's console or a caller's terminal. Its server is
    killed and the pane's processes ended at teardown; a failure's report
    shows the pane."""
    made = []

    def make(command, cwd, **options):
        t = door_env.Tmux(command, cwd, **options)
        made.append(t)
        _exhibit(request, "tmux pane %s" % t.name, lambda: "\n".join(t.capture()).rstrip())
        return t
    yield make
    for t in made:
        t.close()


@pytest.fixture
def pty_pair():
    """A pseudo-terminal pair: pty_pair(rows=None, cols=None) -> door_env.Pty.
    Both sides are closed at teardown."""
    made = []

    def make(rows=None, cols=None):
        made.append(door_env.Pty(rows, cols))
        return made[-1]
    yield make
    for p in made:
        p.close()


@pytest.fixture
def telnet_call(request):
    """A real telnet client in tmux calling in; .start(binary) hands the call
    to the door through DOOR32.SYS: telnet_call(node, alias="Tester",
    character_mode=True, crlf=False, utf8=False) -> door_env.TelnetCall. The door, the
    client's tmux and the listener are ended at teardown."""
    made = []

    def make(node, **options):
        call = door_env.TelnetCall(node, **options)
        made.append(call)
        _exhibit(request, "telnet pane", lambda: "\n".join(call.tmux.capture_joined()).rstrip())
        _exhibit(request, "standard error of the door",
                 lambda: call.door.stderr_text() if call.door else "")
        return call
    yield make
    for call in made:
        call.close()


@pytest.fixture
def recording_curl():
    """A curl that records what the post script gives it:
    recording_curl.run_script(node) -> (exit code, stderr, {"argv", "stdin"} or None)."""
    curl = door_env.RecordingCurl()
    yield curl
    curl.close()


@pytest.fixture
def fake_service():
    """The one-liner service on 127.0.0.1 (door_env.FakeService); give
    .proxy to curl as http_proxy. Shut down at teardown."""
    service = door_env.FakeService()
    yield service
    service.close()


@pytest.fixture
def tmpfs(scratch):
    """A small file system of its own: tmpfs(size="1m") -> the path of a
    fresh tmpfs mount, unmounted at teardown (skipped where mounting is not
    permitted)."""
    mounted = []

    def make(size="1m"):
        where = tempfile.mkdtemp(prefix="tmpfs-", dir=scratch)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", where],
                          capture_output=True).returncode != 0:
            pytest.skip("mount -t tmpfs is not permitted here")
        mounted.append(where)
        return where
    yield make
    for where in mounted:
        subprocess.run(["umount", where], capture_output=True)


@pytest.fixture
def stepped_clock():
    """libfaketime's wall clock for a door: stepped_clock(start) ->
    door_env.SteppedClock (give .env() to the door, .set(time) steps it);
    the test is skipped without libfaketime."""
    made = []

    def make(start):
        clock = door_env.SteppedClock(start)
        made.append(clock)
        if clock.env() is None:
            pytest.skip("libfaketime is not installed")
        return clock
    yield make
    for clock in made:
        clock.close()

"""Faults through the real binary: the caller going, SIGHUP and SIGTERM at
several points of a call (the wall, the line editor, the progress bar, the
sysop's chat), a full disk and an unwritable directory while the list or the
post script is written, and the list file replaced while the door runs.

After a signal the exit handler runs exactly once: a caller still connected
gets one colour reset at the very end after SIGTERM, none after SIGHUP; the
exit code is 0 and the sysop's terminal is given back as it was. Files are
never left half-written: the list and an earlier post script are either as
they were or completely replaced."""
import concurrent.futures
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
RESET = b"\x1b[0m"
MENU = b"dd Oneliner"
EDITOR = b"Say what?"
PROGRESS = b"Waiting: "
CHAT = b"You are now in CHAT"
failures = []
notes = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


class Call:
    """The door on a socketpair (/S) with a remote caller, as a BBS runs it."""

    def __init__(self, node=None, limit_file_size=None, args=()):
        self.node = node or door_env.remote_node()
        self.sock, door_end = socket.socketpair()
        preexec = None
        if limit_file_size is not None:
            def preexec():
                # A disk that is full after this many bytes of any one file;
                # the write fails (EFBIG) instead of the signal killing the door.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        self.proc = subprocess.Popen([BINARY, "/S", "/D" + self.node] + list(args), cwd=self.node,
                                     stdin=door_end, stdout=door_end, stderr=subprocess.PIPE,
                                     start_new_session=True, preexec_fn=preexec)
        door_end.close()
        self.received = b""
        self.open = True

    def pump(self, timeout=0.1):
        """Reads what has arrived; False once the door closed the line."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not chunk:
            return False
        self.received += chunk
        return True

    def wait_for(self, needle, timeout=15.0, start=0):
        end = time.time() + timeout
        while needle not in self.received[start:] and time.time() < end:
            if not self.pump():
                break
        return needle in self.received[start:]

    def wait_bytes(self, count, timeout=15.0):
        end = time.time() + timeout
        while len(self.received) < count and time.time() < end:
            if not self.pump():
                break
        return len(self.received) >= count

    def send(self, data):
        self.sock.sendall(data)

    def hang_up(self):
        self.sock.close()
        self.open = False

    def drain(self, timeout=10.0):
        end = time.time() + timeout
        while self.open and time.time() < end and self.pump(0.2):
            pass

    def end(self, timeout=10.0):
        """Exit code once the door has ended (None when it had to be killed)."""
        if self.open:
            self.drain(timeout)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def sysop_text(self):
        return self.proc.stderr.read().decode("latin-1")

    def close(self):
        if self.open:
            self.sock.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()


def reach(call, point):
    """Drives the caller to a point of the call; True when it got there."""
    if not call.wait_for(MENU):
        return False
    if point == "wall":
        return True
    if point == "editor":
        call.send(b"a")
        return call.wait_for(EDITOR)
    if point == "progress":
        mark = len(call.received)
        call.send(b"q")
        return call.wait_for(PROGRESS, start=mark)
    raise ValueError(point)


def fault_at(point, fault, seed):
    """One call ended by fault at point; returns the failures it showed."""
    what = "%s in the %s" % (fault, point)
    call = Call()
    try:
        if not check(reach(call, point), "%s: did not reach the %s: %r"
                     % (what, point, call.received[-200:])):
            return
        # A random moment inside the point, so the fault lands in varied places.
        time.sleep(random.Random(seed).uniform(0, 0.25))
        call.pump(0.01)
        before = len(call.received)
        started = time.time()
        if fault == "hang-up":
            call.hang_up()
        else:
            call.proc.send_signal(signal.SIGHUP if fault == "SIGHUP" else signal.SIGTERM)
        code = call.end()
        took = time.time() - started
        check(code == 0, "%s: exit code %r" % (what, code))
        check(took < 5, "%s: the door took %.1f s to end" % (what, took))
        after = call.received[before:]
        if fault == "SIGTERM":
            check(call.received.count(RESET) == 1 and call.received.endswith(RESET),
                  "%s: the caller did not get exactly one colour reset at the end: %r"
                  % (what, call.received[-60:]))
        if fault == "SIGHUP":
            check(RESET not in after, "%s: a colour reset was sent after the hang-up" % what)
    finally:
        call.close()


def random_hang_ups():
    """The caller goes after a random number of bytes of the first screen."""
    rng = random.Random(1234)
    for _ in range(6):
        cut = rng.randint(1, 2500)
        call = Call()
        try:
            call.wait_bytes(cut)
            call.hang_up()
            code = call.end()
            check(code == 0, "hang-up after %d bytes: exit code %r" % (cut, code))
        finally:
            call.close()


def door_pid_in(tmux):
    """The door's process id under the pane's shell (python execs into it)."""
    out = tmux._tmux("display-message", "-p", "-t", tmux.name, "#{pane_pid}").stdout.split()
    if not out:
        return None
    shell = int(out[0])

    def child():
        try:
            with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                pids = [int(p) for p in f.read().split()]
        except OSError:
            return None
        for pid in pids:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if os.path.basename(f.read().split(b"\0")[0]) == os.path.basename(
                            BINARY).encode():
                        return pid
            except OSError:
                pass
        return None
    return door_env.wait_for(child, 10)


def chat_fault(fault):
    """The sysop opens a chat (Alt-C on the local keyboard) and the call is
    ended by fault while the chat runs; the sysop's terminal is restored."""
    what = "%s in the chat" % fault
    node = door_env.remote_node()
    caller = door_env.SocketCaller()
    cmd = caller.command(BINARY, ["/S", "/D" + node])
    # The terminal settings before and after the door, to see them given back.
    script = ("stty -g > before.stty; %s; echo EXIT=$? > exit.txt; stty -g > after.stty; sleep 30"
              % cmd)
    with door_env.Tmux(script, node) as tmux:
        try:
            caller.accept()
            if not check(caller.wait_for(MENU, 15), "%s: no menu" % what):
                return
            pid = door_pid_in(tmux)
            if not check(pid, "%s: the door's process was not found" % what):
                return
            time.sleep(0.3)
            tmux.send("M-c")
            if not check(caller.wait_for(CHAT, 10), "%s: the chat did not open for the caller: %r"
                         % (what, caller.received[-200:])):
                return
            caller.send(b"hello sysop")
            caller.wait_for(b"hello sysop", 5)
            before = len(caller.received)
            if fault == "hang-up":
                caller.conn.close()
                caller.conn = None
            else:
                os.kill(pid, signal.SIGHUP if fault == "SIGHUP" else signal.SIGTERM)
            exit_file = os.path.join(node, "exit.txt")
            door_env.wait_for(lambda: caller.conn is None or not caller.pump() or
                              os.path.exists(exit_file), 10)
            ended = door_env.wait_for(
                lambda: (caller.conn is None or caller.pump() or True) and
                os.path.exists(os.path.join(node, "after.stty")), 10)
            if not check(ended, "%s: the door did not end" % what):
                return
            if caller.conn is not None:
                while caller.pump():
                    pass
            with open(exit_file) as f:
                check(f.read().strip() == "EXIT=0", "%s: exit code %r" % (what, open(exit_file).read()))
            with open(os.path.join(node, "before.stty")) as b, \
                    open(os.path.join(node, "after.stty")) as a:
                check(b.read() == a.read(), "%s: the terminal settings were not restored" % what)
            if fault == "SIGTERM":
                check(caller.received.count(RESET) == 1 and caller.received.endswith(RESET),
                      "%s: not exactly one colour reset at the end: %r"
                      % (what, caller.received[-60:]))
            if fault == "SIGHUP":
                check(RESET not in caller.received[before:],
                      "%s: a colour reset was sent after the hang-up" % what)
        finally:
            if caller.conn is None:
                caller.conn = socket.socket()  # closed by close() below
            caller.close()
            shutil.rmtree(node, ignore_errors=True)


LF_LIST = None


def lf_list():
    """The sample list with LF line ends (so starting the door rewrites it)."""
    with open(os.path.join(door_env.EXAMPLES, "oneliners.xml"), "rb") as f:
        return f.read().replace(b"\r\n", b"\n")


def post(call, text=b"fault test"):
    """From the menu: add a one-liner and confirm it (the door then ends)."""
    if not call.wait_for(MENU):
        return False
    call.send(b"a")
    if not call.wait_for(EDITOR):
        return False
    call.send(text + b"\r")
    if not call.wait_for(b"Add this?"):
        return False
    call.send(b"y\r")
    return True


def full_disk():
    """A file size limit below the list (while it is normalised) and below the
    post script (while it is written): the door ends with a failure, the list
    and the earlier script stay whole, no temporary file is left."""
    original = lf_list()
    # The list write fails: the list keeps its old bytes.
    node = door_env.remote_node()
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(original)
    call = Call(node, limit_file_size=len(original) // 2)
    try:
        code = call.end(15)
        check(code not in (0, None), "full disk on the list: exit code %r" % code)
        with open(os.path.join(node, "oneliners.xml"), "rb") as f:
            check(f.read() == original, "full disk on the list: the list changed")
        check(sorted(os.listdir(node)) == ["DOOR.SYS", "oneliners.xml", "quipwal.cfg"],
              "full disk on the list: files left: %r" % os.listdir(node))
    finally:
        call.close()
        shutil.rmtree(node, ignore_errors=True)

    # The script write fails: a tiny list fits, the script does not.
    node = door_env.remote_node()
    tiny = (b'<?xml version="1.0"?>\n<oneliners>\n<o>\n<i>1</i>\n<t>hi</t>\n<a>A</a>\n'
            b'<b>B</b>\n<p>2026</p>\n</o>\n</oneliners>\n')
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(tiny)
    earlier = b"#!/bin/sh\n# an earlier post script, to be kept whole\n"
    with open(os.path.join(node, "postquip.sh"), "wb") as f:
        f.write(earlier)
    # The list grows by one CR a line when normalised; the script is far longer.
    call = Call(node, limit_file_size=len(tiny) + tiny.count(b"\n") + 8)
    try:
        check(post(call, b"x" * 55), "full disk on the script: could not post: %r"
              % call.received[-200:])
        code = call.end(15)
        check(code not in (0, None), "full disk on the script: exit code %r" % code)
        with open(os.path.join(node, "postquip.sh"), "rb") as f:
            got = f.read()
        check(got == earlier, "full disk on the script: the earlier script changed: %r" % got[:80])
        leftovers = set(os.listdir(node)) - {"DOOR.SYS", "oneliners.xml", "quipwal.cfg",
                                             "postquip.sh"}
        check(not leftovers, "full disk on the script: files left: %r" % leftovers)
    finally:
        call.close()
        shutil.rmtree(node, ignore_errors=True)


def read_only_dir():
    """The node directory, or the script's directory, made read-only by a
    read-only mount (root passes any permission bits, a mount it does not)."""
    base = tempfile.mkdtemp(prefix="quipwal-ro-")
    ro = os.path.join(base, "ro")
    os.mkdir(ro)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", ro],
                             capture_output=True).returncode == 0
    if not mounted:
        notes.append("read-only directory: skipped (mount -t tmpfs is not permitted here)")
        shutil.rmtree(base, ignore_errors=True)
        return
    try:
        original = lf_list()
        node = door_env.remote_node()
        for name in os.listdir(node):
            shutil.copy(os.path.join(node, name), ro)
        with open(os.path.join(ro, "oneliners.xml"), "wb") as f:
            f.write(original)
        earlier = b"#!/bin/sh\n# earlier\n"
        with open(os.path.join(ro, "postquip.sh"), "wb") as f:
            f.write(earlier)
        subprocess.run(["mount", "-o", "remount,ro", ro], check=True)

        # The list cannot be normalised in a read-only node directory.
        call = Call(ro)
        code = call.end(15)
        call.close()
        check(code not in (0, None), "read-only node: exit code %r" % code)
        with open(os.path.join(ro, "oneliners.xml"), "rb") as f:
            check(f.read() == original, "read-only node: the list changed")

        # A writable node whose post script lies in the read-only directory.
        cfg = ["Test BBS", "Sam Sysop", "DOOR.SYS", "0", "oneliners.xml",
               os.path.join(ro, "postquip.sh"), "user", "secret", "Test BBS"]
        door_env.write_lines(os.path.join(node, "quipwal.cfg"), cfg)
        call = Call(node)
        check(post(call), "read-only script directory: could not post")
        code = call.end(15)
        call.close()
        check(code not in (0, None), "read-only script directory: exit code %r" % code)
        with open(os.path.join(ro, "postquip.sh"), "rb") as f:
            check(f.read() == earlier, "read-only script directory: the earlier script changed")
        shutil.rmtree(node, ignore_errors=True)
    finally:
        subprocess.run(["umount", ro], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


def list_replaced():
    """The list file replaced (renamed over) while the caller is in the menu:
    the next wall shows the new list, and the door leaves it alone."""
    node = door_env.remote_node()
    call = Call(node)
    try:
        if not check(call.wait_for(MENU), "list replaced: no menu"):
            return
        new = (b'<?xml version="1.0"?>\r\n<oneliners>\r\n<o>\r\n<i>9</i>\r\n'
               b'<t>Replaced while running</t>\r\n<a>Swapper</a>\r\n<b>Other BBS</b>\r\n'
               b'<p>2026</p>\r\n</o>\r\n</oneliners>\r\n')
        path = os.path.join(node, "oneliners.xml")
        with open(path + ".new", "wb") as f:
            f.write(new)
        os.rename(path + ".new", path)
        mark = len(call.received)
        # Add, then decline: the menu comes round again and reads the list anew.
        call.send(b"a")
        call.wait_for(EDITOR)
        call.send(b"nope\r")
        call.wait_for(b"Add this?")
        call.send(b"n\r")
        check(call.wait_for(b"Replaced while running", 15, start=mark),
              "list replaced: the new list is not on the next wall")
        check(call.wait_for(MENU, 15, start=len(call.received) - 200),
              "list replaced: no menu after the new wall")
        call.send(b"q")
        code = call.end(15)
        check(code == 0, "list replaced: exit code %r" % code)
        with open(path, "rb") as f:
            check(f.read() == new, "list replaced: the door changed the new list")
    finally:
        call.close()
        shutil.rmtree(node, ignore_errors=True)


def main():
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        seed = 0
        for point in ("wall", "editor", "progress"):
            for fault in ("hang-up", "SIGHUP", "SIGTERM"):
                seed += 1
                jobs.append(pool.submit(fault_at, point, fault, seed))
        jobs.append(pool.submit(random_hang_ups))
        jobs.append(pool.submit(full_disk))
        jobs.append(pool.submit(read_only_dir))
        jobs.append(pool.submit(list_replaced))
        # One after the other: a tmux session is named by process and moment.
        jobs.append(pool.submit(lambda: [chat_fault(f) for f in ("hang-up", "SIGHUP", "SIGTERM")]))
        for job in jobs:
            job.result()
    for note in notes:
        print(note)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("fault tests passed")


main()

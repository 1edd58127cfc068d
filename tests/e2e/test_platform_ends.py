"""The door's ends on a real terminal and a real line, seen from outside.

The door runs in a session of its own whose controlling terminal is a
pseudo-terminal held here (the sysop's terminal, or the caller's line under
a host that runs doors on a pseudo-terminal):
- a sysop's terminal that stops taking output never holds the door: SIGTERM
  still ends it at once;
- a fatal signal gives back both the sysop's terminal and a serial line;
- SIGQUIT gives the terminal back like the other fatal signals;
- /S on the host's pseudo-terminal: nothing of the local console reaches
  the caller, and the line's modes come back at the end;
- a write past the file size limit ends with the disk write error (101)
  instead of killing the door."""
import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402
from door_env import CallerScreen  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
ENTER_ALT = b"\x1b[?1049h"
LEAVE_ALT = b"\x1b[?1049l"
PROMPT = b"dd Oneliner"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def as_controlling_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def start_on_terminal(args, node, tty_fd):
    return subprocess.Popen([BINARY] + args, cwd=node, stdin=tty_fd, stdout=tty_fd,
                            stderr=tty_fd, preexec_fn=as_controlling_terminal)


def read_until(fds, got, until, timeout):
    """Reads what the master ends give into got[fd] until until() holds."""
    end = time.time() + timeout
    while time.time() < end and not until():
        ready, _, _ = select.select(fds, [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            got[fd] += data
    return until()


def ended(proc, timeout):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def stalled_sysop_terminal():
    node = door_env.make_node()
    master, slave = pty.openpty()
    set_size(slave, 25, 80)
    proc = start_on_terminal(["/L"], node, slave)
    got = {master: b""}
    read_until([master], got, lambda: PROMPT in got[master], 10)
    # From here on nobody reads the terminal; resizes make the door repaint
    # it whole until its output queue is full.
    for i in range(60):
        set_size(slave, 24 + i % 2, 80)
        time.sleep(0.02)
    time.sleep(1.5)
    proc.send_signal(signal.SIGTERM)
    code = ended(proc, 4)
    check(code == 0, "stalled terminal: SIGTERM did not end the door (exit %r)" % code)
    os.close(slave)
    os.close(master)
    shutil.rmtree(node, ignore_errors=True)


def fatal_signal_gives_back_terminal_and_line(sig):
    node = door_env.remote_node()
    line_master, line = pty.openpty()
    line_found = termios.tcgetattr(line)
    sysop_master, sysop = pty.openpty()
    set_size(sysop, 25, 80)
    sysop_found = termios.tcgetattr(sysop)
    proc = start_on_terminal(["/P" + os.ttyname(line), "/D" + node], node, sysop)
    got = {line_master: b"", sysop_master: b""}
    shown = read_until([line_master, sysop_master], got,
                       lambda: PROMPT in got[line_master] and ENTER_ALT in got[sysop_master], 10)
    name = signal.Signals(sig).name
    if check(shown, "%s: the door did not reach its menu" % name):
        check(termios.tcgetattr(line) != line_found, "%s: the line was not set up" % name)
        proc.send_signal(sig)
        code = ended(proc, 5)
        check(code == -sig, "%s: the door did not die by it (exit %r)" % (name, code))
        read_until([sysop_master], got, lambda: False, 0.3)
        check(got[sysop_master].endswith(LEAVE_ALT), "%s: main screen not given back" % name)
        check(termios.tcgetattr(sysop) == sysop_found,
              "%s: the sysop's terminal modes were not given back" % name)
        check(termios.tcgetattr(line) == line_found,
              "%s: the serial line's settings were not put back" % name)
    else:
        ended(proc, 0)
    for fd in (line_master, line, sysop_master, sysop):
        os.close(fd)
    shutil.rmtree(node, ignore_errors=True)


def stdio_on_host_terminal():
    node = door_env.remote_node()
    master, slave = pty.openpty()
    found = termios.tcgetattr(slave)
    proc = start_on_terminal(["/S", "/D" + node], node, slave)
    caller = CallerScreen()
    got = {master: b""}

    def menu_shown():
        if got[master]:
            caller.feed(got[master])
            got[master] = b""
        return PROMPT.decode() in caller.row(23)

    if check(read_until([master], got, menu_shown, 15), "/S on a pty: no menu for the caller"):
        os.write(master, b"Q")
        # The caller keeps reading until the door has gone.
        read_until([master], got, lambda: proc.poll() is not None, 10)
        code = ended(proc, 0.5)
        read_until([master], got, lambda: False, 0.3)
        caller.feed(got[master])
        check(code == 0, "/S on a pty: exit code %r" % code)
        check(ENTER_ALT not in caller.received, "/S on a pty: the local console painted the caller")
        check(caller.received.endswith(b"\x1b[0m"),
              "/S on a pty: the caller's last bytes: %r" % caller.received[-40:])
        check(termios.tcgetattr(slave) == found, "/S on a pty: the line's modes were not restored")
    else:
        ended(proc, 0)
    os.close(master)
    os.close(slave)
    shutil.rmtree(node, ignore_errors=True)


def file_size_limit():
    node = door_env.make_node()
    before = set(os.listdir(node))

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))

    proc = subprocess.run([BINARY, "/L"], cwd=node, input=b"Sysop\rq", capture_output=True,
                          preexec_fn=small_files, start_new_session=True, timeout=20)
    err = proc.stderr.decode("latin-1")
    check(proc.returncode == 101, "file size limit: exit %r, stderr %r" % (proc.returncode, err))
    check("Runtime error 101" in err, "file size limit: no report: %r" % err)
    check(set(os.listdir(node)) == before, "file size limit: files left: %r"
          % sorted(set(os.listdir(node)) - before))
    shutil.rmtree(node, ignore_errors=True)


def main():
    stalled_sysop_terminal()
    fatal_signal_gives_back_terminal_and_line(signal.SIGSEGV)
    fatal_signal_gives_back_terminal_and_line(signal.SIGQUIT)
    stdio_on_host_terminal()
    file_size_limit()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

"""What a test leaves behind: the processes still working in a directory,
their command lines for a report, a process group's last live member, and
the wait for the door script's senders to end."""
import os
import signal

from .common import wait_for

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


def group_alive(pgid):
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

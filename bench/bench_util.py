"""Pieces the benchmarks share: a node directory for a remote caller, reading
a caller's socket up to a text, and a process's CPU time and memory."""
import os
import shutil
import socket
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")
TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def make_node(prefix="quipwal-bench-"):
    """A node directory for a remote caller: quipwal.cfg names DOOR.SYS (COM1, ANSI, 60 minutes)."""
    d = tempfile.mkdtemp(prefix=prefix)
    shutil.copy(os.path.join(EXAMPLES, "oneliners.xml"), d)
    cfg = ["Bench BBS", "Sam Sysop", "DOOR.SYS", "0", "oneliners.xml", "postquip.sh",
           "user", "secret", "Bench BBS"]
    door_sys = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Bench Caller",
                "Benchville", "555-0100", "555-0101", "", "100", "1", "", "", "60", "GR"]
    for name, lines in (("quipwal.cfg", cfg), ("DOOR.SYS", door_sys)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))
    return d


def read_until(sock, needle, timeout=15.0, data=b""):
    """Reads the caller's socket until needle has arrived (or the timeout, or the end)."""
    end = time.time() + timeout
    sock.settimeout(0.2)
    while needle not in data and time.time() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def cpu_seconds(pid):
    """Time on a CPU, from the scheduler's nanosecond count when there is one."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kb(pid):
    with open("/proc/%d/statm" % pid) as f:
        return int(f.read().split()[1]) * PAGE_KB

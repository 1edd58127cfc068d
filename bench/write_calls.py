"""Write calls per menu screen on a /S line (a socketpair caller), counted
with strace: how many system calls carried the bytes of the first menu
screen (up to its prompt), and for the whole call."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.environ.get("QUIPWAL_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
BINARY = os.path.abspath(os.path.join(BUILD, "quipwal"))
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
PROMPT = b"dd Oneliner"
TARGET = 5
CALL = re.compile(r"^(?:\d+ +)?(write|sendto|writev|send)\(1, .*\) = (\d+)$")


def node():
    d = tempfile.mkdtemp(prefix="quipwal-bench-")
    shutil.copy(os.path.join(EXAMPLES, "oneliners.xml"), d)
    cfg = ["Bench BBS", "Sam Sysop", "DOOR.SYS", "0", "oneliners.xml", "postquip.sh",
           "user", "secret", "Bench BBS"]
    door_sys = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Bench Caller",
                "Benchville", "555-0100", "555-0101", "", "100", "1", "", "", "60", "GR"]
    for name, lines in (("quipwal.cfg", cfg), ("DOOR.SYS", door_sys)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"".join(l.encode("latin-1") + b"\r\n" for l in lines))
    return d


def read_until(sock, data, needle, timeout=15.0):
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


def calls(log):
    out = []
    with open(log) as f:
        for line in f:
            m = CALL.match(line.strip())
            if m:
                out.append(int(m.group(2)))
    return out


def main():
    if not shutil.which("strace"):
        print("write_calls: strace is not installed")
        return 1
    d = node()
    log = os.path.join(d, "strace.log")
    caller, door_end = socket.socketpair()
    proc = subprocess.Popen(["strace", "-f", "-qq", "-s", "0", "-e", "trace=write,writev,sendto,send",
                             "-o", log, BINARY, "/S", "/D" + d], cwd=d, stdin=door_end,
                            stdout=door_end, stderr=subprocess.DEVNULL, start_new_session=True)
    door_end.close()
    received = read_until(caller, b"", PROMPT)
    if PROMPT not in received:
        print("write_calls: the menu never arrived")
        proc.kill()
        return 1
    screen_bytes = received.index(PROMPT) + len(PROMPT)
    time.sleep(0.3)
    sizes = calls(log)
    total, n = 0, 0
    for size in sizes:
        if total >= screen_bytes:
            break
        total += size
        n += 1
    caller.sendall(b"Q")
    received = read_until(caller, received, b"\x1b[0m", 20)
    proc.wait(20)
    all_sizes = calls(log)
    caller.close()
    shutil.rmtree(d, ignore_errors=True)
    print("write_calls: first menu screen: %d write calls for %d bytes (target: at most %d)"
          % (n, screen_bytes, TARGET))
    print("write_calls: whole call (menu, credits, 100-step progress bar, spinner): "
          "%d write calls for %d bytes" % (len(all_sizes), sum(all_sizes)))
    print("FIGURE: write calls for the first menu screen = %d for %d bytes [<= %d]"
          % (n, screen_bytes, TARGET))
    return 0 if n <= TARGET else 1


sys.exit(main())

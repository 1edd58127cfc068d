"""The door's set-up failures through the real binary: a bad configuration
or a missing drop file ends with exit code 1 and the exact message on
standard error (the copy for the BBS's log)."""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BINARY = os.path.abspath(sys.argv[1])

CASES = [
    # (name, configuration bytes or None for no file, arguments, files to create, message lines)
    ("no configuration", None, [], {},
     ['HEY! Can\'t Load "quipwal.cfg", which is the Config File!']),
    ("two lines", b"BBS\r\nSam Sysop\r\n", [], {},
     ['The Drop file type you specified, "", is not valid!',
      "Valid types are: LOCAL, DOOR.SYS and DORINFO.DEF."]),
    ("bad type, LF-only", b"BBS\nSam\nDoor.Sis\n0\n", [], {},
     ['The Drop file type you specified, "DOOR.SIS", is not valid!',
      "Valid types are: LOCAL, DOOR.SYS and DORINFO.DEF."]),
    ("bad rate", b"BBS\r\nSam\r\nDOOR.SYS\r\n1200\r\n", [], {},
     ['BPS Rate in config file, "quipwal.cfg", is not valid!',
      "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200."]),
    ("no DOOR.SYS", b"BBS\r\nSam\r\nDOOR.SYS\r\n0\r\n", ["/Ddrop"], {},
     ["HEY! DOOR.SYS Can't be opened for input!"]),
    ("no DORINFO7.DEF", b"BBS\r\nSam\r\ndorinfo.def\r\n0\r\n", ["/n7", "/ddrop/"],
     {"drop/DORINFO1.DEF": b"x\r\n"},
     ["HEY! DORINFO7.DEF Can't be opened for input!"]),
    ("DOOR32.SYS is a directory", b"BBS\r\nSam\r\nDOOR32.SYS\r\n0\r\n", ["/Ddrop"],
     {"drop/DOOR32.SYS/": None},
     ["HEY! DOOR32.SYS Can't be opened for input!"]),
]


def run_case(name, cfg, args, files, expected):
    node = tempfile.mkdtemp(prefix="quipwal-e2e-setup-")
    try:
        os.mkdir(os.path.join(node, "drop"))
        if cfg is not None:
            with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
                f.write(cfg)
        for path, data in files.items():
            full = os.path.join(node, path)
            if data is None:
                os.makedirs(full, exist_ok=True)
            else:
                with open(full, "wb") as f:
                    f.write(data)
        # A session of its own: no controlling terminal, so the console is headless.
        proc = subprocess.run([BINARY] + args, cwd=node, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30, start_new_session=True)
        problems = []
        if proc.returncode != 1:
            problems.append("exit code %d, expected 1" % proc.returncode)
        lines = proc.stderr.decode("latin-1").splitlines()
        for want in expected:
            if want not in lines:
                problems.append("standard error lacks %r" % want)
        if problems:
            return False, "FAIL %s: %s\n  stderr: %r" % (name, "; ".join(problems), proc.stderr)
        return True, "ok   %s" % name
    finally:
        shutil.rmtree(node, ignore_errors=True)


def main():
    # Each end waits a second or two for the sysop to read it: run them side by side.
    with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        results = list(pool.map(lambda case: run_case(*case), CASES))
    for _, report in results:
        print(report)
    return 0 if all(ok for ok, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())

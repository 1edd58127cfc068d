"""The help screen and the version through the real binary: plain lines on
standard output, no kit started (no screen painted, no exit procedures)."""
import subprocess
import sys
import tempfile

BINARY = sys.argv[1]

HELP = (
    "\n"
    "           Vennick's Quipwall Version 0.01\n"
    "           -----------------------------\n"
    "\n"
    "/?   - This screen \n"
    "/B#  - Sets the locked baud rate to #, ex. quipwal.exe /B57600 \n"
    "/D?  - Path to where the Drop file is found, ex. quipwal.exe /Dc:\\bbs \n"
    "/L   - Local Mode \n"
    "/Nx  - x is the node number, ex. quipwal.exe /N1 \n")


def run(*args):
    with tempfile.TemporaryDirectory() as d:  # no quipwal.cfg here: the kit must not start
        return subprocess.run([BINARY, *args], cwd=d, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=10)


def main():
    failures = []
    for arg in ("/?", "?", "--help"):
        r = run(arg)
        out = r.stdout.decode("latin-1")
        if r.returncode != 1 or not out.startswith(HELP) or r.stderr:
            failures.append("help %r: code %d, stdout %r, stderr %r" % (arg, r.returncode, out, r.stderr))
    r = run("--version")
    if r.returncode != 0 or not r.stdout.startswith(b"quipwal "):
        failures.append("--version: code %d, %r" % (r.returncode, r.stdout))
    # "/?" in second place is not the help request: the kit starts and, with no
    # configuration file here, stops with its message and exit code 1.
    r = run("/L", "/?")
    if r.returncode != 1 or b"HEY! Can't Load" not in r.stderr and r.stderr:
        failures.append("/L /?: code %d, stderr %r" % (r.returncode, r.stderr))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("1 passed, 0 failed")


main()

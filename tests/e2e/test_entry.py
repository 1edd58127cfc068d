"""The help screen and the version through the real binary: plain lines on
standard output, no kit started (no screen painted, no exit procedures)."""
import pytest

from door_env import run_door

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


# The scratch directory holds no quipwal.cfg: the kit must not start.

@pytest.mark.parametrize("arg", ["/?", "?", "--help"])
def test_help(binary, scratch, arg):
    r = run_door(binary, [arg], scratch, timeout=10)
    out = r.stdout.decode("latin-1")
    assert (r.returncode, r.stderr) == (1, b""), (out, r.stderr)
    assert out.startswith(HELP), out


def test_version(binary, scratch):
    r = run_door(binary, ["--version"], scratch, timeout=10)
    assert r.returncode == 0, r
    assert r.stdout.startswith(b"quipwal "), r.stdout


def test_help_switch_in_second_place_starts_the_kit(binary, scratch):
    """"/?" after another switch is not the help request: the kit starts and,
    with no configuration file here, stops with its message and exit code 1."""
    r = run_door(binary, ["/L", "/?"], scratch, timeout=10)
    assert r.returncode == 1, r
    assert b"HEY! Can't Load" in r.stderr, r.stderr

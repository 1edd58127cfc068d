"""The help screen (/?), the usage (--help) and the version through the real
binary: plain lines on standard output, no kit started (no screen painted, no
exit procedures)."""
import os
import re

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

@pytest.mark.parametrize("arg", ["/?", "?"])
def test_help(binary, scratch, arg):
    r = run_door(binary, [arg], scratch, timeout=10)
    out = r.stdout.decode("latin-1")
    assert (r.returncode, r.stderr) == (1, b""), (out, r.stderr)
    assert out.startswith(HELP), out


@pytest.mark.parametrize("args", [["--help"], ["--help", "/L"], ["--watch", "--help"],
                                  ["--nodes", "node1", "--help"]])
def test_usage_names_the_version_and_succeeds(binary, scratch, args):
    """--help as the usual programs take it: the usage on standard output,
    headed by what --version prints, and exit code 0; nothing is started."""
    version = run_door(binary, ["--version"], scratch, timeout=10).stdout.decode()
    r = run_door(binary, args, scratch, timeout=10)
    out = r.stdout.decode()
    assert (r.returncode, r.stderr) == (0, b""), r
    assert out.splitlines()[0].startswith(version.strip() + ": "), (version, out)
    for needle in ["usage: quipwal [/D<dir>]", "quipwal --watch [DIR]", "quipwal --nodes [DIR...]",
                   "/U ", "--version", "quipwal(1)"]:
        assert needle in out, (needle, out)
    assert os.listdir(scratch) == []


def test_version(binary, scratch):
    r = run_door(binary, ["--version"], scratch, timeout=10)
    assert (r.returncode, r.stderr) == (0, b""), r
    assert re.fullmatch(rb"quipwal \d+\.\d+\.\d+\n", r.stdout), r.stdout


def test_a_watch_command_line_it_cannot_take_is_a_usage_error(binary, scratch):
    r = run_door(binary, ["--watch", "node1", "node2"], scratch, timeout=10)
    assert (r.returncode, r.stdout) == (2, b""), r
    assert r.stderr == b"usage: quipwal --watch [DIR]\n", r.stderr


def test_help_switch_in_second_place_starts_the_kit(binary, scratch):
    """"/?" after another switch is not the help request: the kit starts and,
    with no configuration file here, stops with its message and exit code 1."""
    r = run_door(binary, ["/L", "/?"], scratch, timeout=10)
    assert r.returncode == 1, r
    assert b"HEY! Can't Load" in r.stderr, r.stderr

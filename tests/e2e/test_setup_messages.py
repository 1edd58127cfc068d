"""The door's set-up failures through the real binary: a bad configuration
or a missing drop file ends with exit code 1 and the exact message on
standard error (the copy for the BBS's log)."""
import os
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor

import pytest

from door_env import run_door

CASES = {
    # name: (configuration bytes or None for no file, arguments, files to create, message lines)
    "no configuration": (None, [], {},
                         ['HEY! Can\'t Load "quipwal.cfg", which is the Config File!']),
    "configuration is a directory": (None, [], {"quipwal.cfg/": None},
                                     ['HEY! Can\'t Load "quipwal.cfg", which is the Config File!']),
    "two lines": (b"BBS\r\nSam Sysop\r\n", [], {},
                  ['The Drop file type you specified, "", is not valid!',
                   "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS."]),
    "bad type, LF-only": (b"BBS\nSam\nDoor.Sis\n0\n", [], {},
                          ['The Drop file type you specified, "DOOR.SIS", is not valid!',
                           "Valid types are: LOCAL, DOOR.SYS, DORINFO.DEF and DOOR32.SYS."]),
    "bad rate": (b"BBS\r\nSam\r\nDOOR.SYS\r\n1200\r\n", [], {},
                 ['BPS Rate in config file, "quipwal.cfg", is not valid!',
                  "Valid rates are: 2400, 4800, 9600, 19200, 38400, 57600, and 115200."]),
    "no DOOR.SYS": (b"BBS\r\nSam\r\nDOOR.SYS\r\n0\r\n", ["/Ddrop"], {},
                    ["HEY! DOOR.SYS Can't be opened for input!"]),
    "no DORINFO7.DEF": (b"BBS\r\nSam\r\ndorinfo.def\r\n0\r\n", ["/n7", "/ddrop/"],
                        {"drop/DORINFO1.DEF": b"x\r\n"},
                        ["HEY! DORINFO7.DEF Can't be opened for input!"]),
    "DOOR32.SYS is a directory": (b"BBS\r\nSam\r\nDOOR32.SYS\r\n0\r\n", ["/Ddrop"],
                                  {"drop/DOOR32.SYS/": None},
                                  ["HEY! DOOR32.SYS Can't be opened for input!"]),
}


def run_case(binary, cfg, args, files):
    """The door in a node set up as the case says; returns (exit code, standard error)."""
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
        r = run_door(binary, args, node, timeout=30)
        return r.returncode, r.stderr
    finally:
        shutil.rmtree(node, ignore_errors=True)


@pytest.fixture(scope="module")
def ends(binary):
    """Every case's run, side by side: each end waits a second or two for the
    sysop to read it, so one after the other would take the sum."""
    with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        runs = {name: pool.submit(run_case, binary, *case[:3]) for name, case in CASES.items()}
        return {name: run.result() for name, run in runs.items()}


@pytest.mark.parametrize("name", CASES)
def test_set_up_failure(ends, name):
    code, stderr = ends[name]
    assert code == 1, "exit code %d, expected 1; stderr %r" % (code, stderr)
    lines = stderr.decode("latin-1").splitlines()
    missing = [want for want in CASES[name][3] if want not in lines]
    assert not missing, "standard error lacks %r: %r" % (missing, stderr)

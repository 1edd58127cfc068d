"""The man page renders without a warning from man and groff, and names the
switches, the nine configuration lines, the drop files and the exit codes."""
import os
import shutil
import subprocess

import pytest

from door_env import SOURCE_DIR

PAGE = os.path.join(SOURCE_DIR, "docs", "quipwal.1")
ENV = {k: v for k, v in os.environ.items() if k not in ("MANPAGER", "PAGER")}
ENV.update(MANWIDTH="80", LC_ALL="C.UTF-8")
NEEDLES = ["/D", "/L", "/N", "/S", "/P", "/B", "--help", "--version", "DOOR.SYS", "DORINFO",
           "DOOR32.SYS", "EXIT STATUS", "quipwal.cfg", "0600", "quipwal.log",
           "You need a FOSSIL DRIVER to run this DOOR!"]

pytestmark = pytest.mark.skipif(not shutil.which("man"),
                                reason="no man on this machine (Debian package man-db)")


def test_renders_without_warnings():
    r = subprocess.run(["man", "--warnings", "-l", PAGE], env=ENV, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr.decode(errors="replace")


def test_names_switches_files_and_configuration_lines():
    text = subprocess.run(["man", "-P", "cat", "-l", PAGE], env=dict(ENV, MAN_KEEP_FORMATTING=""),
                          capture_output=True, timeout=60).stdout.decode(errors="replace")
    plain = subprocess.run(["col", "-b"], input=text, capture_output=True, text=True).stdout \
        if shutil.which("col") else text
    missing = [n for n in NEEDLES if n not in plain]
    missing += ["configuration line %d" % n for n in range(1, 10) if "\n       %d  " % n not in plain]
    assert not missing, "the page does not describe: %r" % missing

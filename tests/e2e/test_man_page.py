"""The man pages render without a warning from man and groff; the door's names
the switches, the nine configuration lines, the drop files and the exit
codes, the door script's its arguments, settings and files."""
import os
import re
import shutil
import subprocess

import pytest

from door_env import SOURCE_DIR

PAGE = os.path.join(SOURCE_DIR, "docs", "quipwal.1")
SCRIPT_PAGE = os.path.join(SOURCE_DIR, "docs", "quipwal-door.1")
DIRECT_PAGE = os.path.join(SOURCE_DIR, "docs", "quipwal-direct.1")
SCRIPT_NEEDLES = ["--send-outbox", "QUIPWAL_HOME", "QUIPWAL_NODE_DIR", "QUIPWAL_BIN",
                  "QUIPWAL_SERVICE_HOST", "QUIPWAL_LIST_URL", "QUIPWAL_CURL",
                  "QUIPWAL_CONNECT_TIMEOUT", "QUIPWAL_MAX_TIME", "QUIPWAL_OUTBOX_DAYS",
                  "QUIPWAL_LOG", "QUIPWAL_MAX_LIST_BYTES", "QUIPWAL_TELNET", "negotiate", "--help",
                  "--version", "outbox/", "quipwal-door.log", "EXIT STATUS", "0700", "0600"]
ENV = {k: v for k, v in os.environ.items() if k not in ("MANPAGER", "PAGER")}
ENV.update(MANWIDTH="80", LC_ALL="C.UTF-8")
NEEDLES = ["/D", "/L", "/N", "/S", "/P", "/U", "/B", "--help", "--version", "DOOR.SYS", "DORINFO",
           "DOOR32.SYS", "EXIT STATUS", "quipwal.cfg", "0600", "quipwal.log",
           "You need a FOSSIL DRIVER to run this DOOR!", "--watch", "--nodes", ".quipwal.sock",
           "SO_PEERCRED", "already being watched", "-checked"]

pytestmark = pytest.mark.skipif(not shutil.which("man"),
                                reason="no man on this machine (Debian package man-db)")


@pytest.mark.parametrize("page", [PAGE, SCRIPT_PAGE, DIRECT_PAGE],
                         ids=["quipwal", "quipwal-door", "quipwal-direct"])
def test_renders_without_warnings(page):
    r = subprocess.run(["man", "--warnings", "-l", page], env=ENV, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr.decode(errors="replace")


def plain_text(page):
    text = subprocess.run(["man", "-P", "cat", "-l", page], env=dict(ENV, MAN_KEEP_FORMATTING=""),
                          capture_output=True, timeout=60).stdout.decode(errors="replace")
    return subprocess.run(["col", "-b"], input=text, capture_output=True, text=True).stdout \
        if shutil.which("col") else text


def test_the_door_script_page_names_its_settings_and_files():
    plain = plain_text(SCRIPT_PAGE)
    missing = [n for n in SCRIPT_NEEDLES if n not in plain]
    assert not missing, "the page does not describe: %r" % missing


def test_names_switches_files_and_configuration_lines():
    plain = plain_text(PAGE)
    missing = [n for n in NEEDLES if n not in plain]
    missing += ["configuration line %d" % n for n in range(1, 10) if "\n       %d  " % n not in plain]
    assert not missing, "the page does not describe: %r" % missing


def test_the_door_script_page_names_every_option_of_init():
    """quipwal-door --help names init, and every option `init --help` lists
    is on the page."""
    script = os.path.join(SOURCE_DIR, "examples", "quipwal-door.sh")
    usage = subprocess.run(["sh", script, "--help"], capture_output=True, text=True).stdout
    assert "quipwal-door init [OPTION...] NODEDIR" in usage, usage
    r = subprocess.run(["sh", script, "init", "--help"], capture_output=True, text=True)
    options = re.findall(r"^  (--[a-z-]+)", r.stdout, re.M)
    assert r.returncode == 0 and len(options) > 5, r
    plain = plain_text(SCRIPT_PAGE)
    assert "SETTING UP A NODE" in plain
    missing = [o for o in options if o not in plain]
    assert not missing, "the page does not describe: %r" % missing

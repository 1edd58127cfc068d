"""What ships: cmake --install puts the hub, its man page, its systemd unit,
its settings and its notes in place; the man page renders without a warning
and covers the commands, options, interface and exit codes; the unit passes
systemd's own check; every setting the settings file shows is one serve
takes, with the default it gives."""
import os
import re
import shutil
import subprocess

import pytest

import hub_env

PAGE = os.path.join(hub_env.SOURCE_DIR, "docs", "quipwal-hub.1")
UNIT = os.path.join(hub_env.SOURCE_DIR, "examples", "quipwal-hub.service")
SETTINGS = os.path.join(hub_env.SOURCE_DIR, "examples", "hub.conf")


def test_cmake_install(workdir):
    prefix = os.path.join(workdir, "prefix")
    r = subprocess.run(["cmake", "--install", hub_env.BUILD_DIR, "--prefix", prefix],
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    for path in ("bin/quipwal-hub", "share/man/man1/quipwal-hub.1",
                 "share/doc/quipwal/quipwal-hub.service", "share/doc/quipwal/hub.md",
                 "share/doc/quipwal/hub.conf"):
        assert os.path.isfile(os.path.join(prefix, path)), path
    installed = os.path.join(prefix, "bin", "quipwal-hub")
    assert os.access(installed, os.X_OK)
    r = subprocess.run([installed, "--version"], capture_output=True, timeout=30)
    assert r.returncode == 0 and r.stdout.startswith(b"quipwal-hub ")


@pytest.mark.skipif(not shutil.which("man"), reason="no man on this machine (Debian man-db)")
def test_man_page():
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    warnings = subprocess.run(["man", "--warnings", "-l", PAGE], env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
    assert warnings.returncode == 0 and warnings.stderr == b"", warnings.stderr
    text = subprocess.run(["man", "-P", "cat", "-l", PAGE], env=dict(env, MAN_KEEP_FORMATTING=""),
                          capture_output=True, timeout=60).stdout.decode(errors="replace")
    words = " ".join(text.split())  # a needle of two words may wrap between them
    for needle in ("serve", "account add", "account passwd", "account disable", "account enable",
                   "account list", "remove", "import", "--db", "--listen", "--max-entries",
                   "--max-posts-per-minute", "--repeat-window", "--threads", "--timeout",
                   "--ready-file", "--config", "/api/quipwall.xml", "If-None-Match", "ETag",
                   "401", "413", "415", "429", "EXIT STATUS", "SECURITY", "TLS", "reverse proxy",
                   "Argon2id"):
        assert needle in words, needle
    # Every exit code the program has is described.
    for code in range(6):
        assert "\n       %d      " % code in text, code


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_systemd_unit_verifies(workdir):
    with open(UNIT) as f:
        unit = f.read()
    assert "User=quipwal-hub" in unit and "/var/lib/quipwal-hub" in unit
    # Checked as installed, with the binary and the man page where the unit names them.
    unit = unit.replace("/usr/bin/quipwal-hub", hub_env.HUB_BINARY)
    path = os.path.join(workdir, "quipwal-hub.service")
    with open(path, "w") as f:
        f.write(unit)
    man1 = os.path.join(workdir, "man", "man1")
    os.makedirs(man1)
    shutil.copy(PAGE, man1)
    r = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, timeout=60,
                       env=dict(os.environ, MANPATH=os.path.join(workdir, "man")))
    assert r.returncode == 0, r.stderr


def test_the_settings_file_shows_settings_serve_takes(db, start_hub, workdir):
    """hub.conf as shipped starts the hub; so does every setting it shows
    commented out, taken in (each with the value it shows), and each of those
    is an option --help shows with that value as its default."""
    with open(SETTINGS) as f:
        text = f.read()
    shown = re.findall(r"^#([a-z-]+) (\S+)$", text, re.M)
    assert len(shown) >= 8, shown
    usage = hub_env.cli(db, "serve", "--help").stdout.decode()
    for name, value in shown:
        if name != "trusted-proxy":  # no default: an example
            # The first bracket after the option's name in the usage.
            assert re.search(r"--%s [^\[]*\[%s\]" % (name, re.escape(value)), usage), \
                (name, value)
    taken = os.path.join(workdir, "taken.conf")
    with open(taken, "w") as f:
        f.write(text + "".join("%s %s\n" % pair for pair in shown))
    for settings in (SETTINGS, taken):  # the command line's --listen 127.0.0.1:0 wins
        hub = start_hub("--config", settings)
        assert hub.get()[0] == 200, hub.log()
        assert hub.stop() == 0

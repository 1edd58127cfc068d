"""The door reached without a BBS, as wiring.md's recipes set it up: the
installed quipwal-direct.sh (from the documentation directory) behind inetd
running `telnetd -E`, behind systemd-socket-activate (what a socket unit
with Accept=yes does) and behind socat, each called by a real telnet client
in tmux. The client must be in character mode (one key reaches the door at
once: the telnet daemon negotiates it, or the door script with
QUIPWAL_TELNET=negotiate), and the caller's one-liner reaches the fake
service after the call."""
import os
import pwd
import shutil
import signal
import subprocess
import urllib.parse

import pytest

from door_env import (EDITOR_PROMPT, MENU_PROMPT, FakeService, Tmux, free_port, settle,
                      wait_for)

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin") or
                                not shutil.which("telnet"),
                                reason="needs curl and telnet (Debian packages curl, telnet)")


@pytest.fixture(scope="module")
def prefix(installed_prefix):
    return installed_prefix


class Recipe:
    """A home with node 1 set up for DOOR32.SYS, a fake service, and the
    program that listens for the caller (started by start())."""

    def __init__(self, prefix, scratch):
        self.home = os.path.join(scratch, "home")
        self.node = os.path.join(self.home, "node1")
        os.makedirs(self.node)
        doc = os.path.join(prefix, "share", "doc", "quipwal")
        with open(os.path.join(doc, "quipwal.cfg"), "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[2] = b"DOOR32.SYS"
        with open(os.path.join(self.node, "quipwal.cfg"), "wb") as f:
            f.write(b"\r\n".join(lines))
        shutil.copy(os.path.join(doc, "oneliners.xml"), self.node)
        self.direct = os.path.join(doc, "quipwal-direct.sh")
        self.door_script = os.path.join(prefix, "bin", "quipwal-door")
        self.scratch = scratch
        self.service = FakeService()
        self.port = free_port()
        self.listener = None
        self.listener_log = os.path.join(scratch, "listener.log")
        self.pane = None

    def entry(self, negotiate):
        """The program the listener runs: the recipe's settings, then
        quipwal-direct.sh (a telnet daemon passes on no environment)."""
        path = os.path.join(self.scratch, "call")
        settings = {"PATH": "/usr/bin:/bin", "QUIPWAL_HOME": self.home,
                    "QUIPWAL_DOOR_SCRIPT": self.door_script, "QUIPWAL_CALLER": "Direct Caller",
                    "http_proxy": self.service.proxy}
        if negotiate:
            settings["QUIPWAL_TELNET"] = "negotiate"
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
            for name, value in settings.items():
                f.write("export %s='%s'\n" % (name, value))
            f.write("exec /bin/sh %s\n" % self.direct)
        os.chmod(path, 0o755)
        return path

    def start(self, argv, ready):
        """Starts the listener; ready is what its log says once it listens."""
        self.listener_out = open(self.listener_log, "wb")
        self.listener = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.listener_out,
                                         stderr=subprocess.STDOUT, start_new_session=True)
        if not wait_for(lambda: ready in self.log() or self.listener.poll() is not None, 10) or \
                self.listener.poll() is not None:
            pytest.fail("the listener did not start: %s" % self.log(), pytrace=False)

    def log(self):
        try:
            with open(self.listener_log, encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def call(self):
        self.pane = Tmux("telnet 127.0.0.1 %d; echo TELNET-DONE; sleep 30" % self.port,
                         self.scratch, env={"HOME": self.scratch})
        return self.pane

    def close(self):
        if self.pane is not None:
            self.pane.close()
        if self.listener is not None:
            try:
                os.killpg(self.listener.pid, signal.SIGTERM)
            except OSError:
                pass
            self.listener.wait(10)
            self.listener_out.close()
        settle(self.node)
        self.service.close()


@pytest.fixture
def recipe(prefix, scratch):
    r = Recipe(prefix, scratch)
    yield r
    r.close()


def run_inetd(recipe):
    inetd, telnetd = shutil.which("inetutils-inetd"), shutil.which("telnetd")
    if not inetd or not telnetd:
        pytest.skip("needs inetutils-inetd and inetutils-telnetd")
    conf = os.path.join(recipe.scratch, "inetd.conf")
    user = pwd.getpwuid(os.getuid()).pw_name
    with open(conf, "w") as f:
        f.write("127.0.0.1:%d stream tcp nowait %s %s telnetd -h -E %s\n"
                % (recipe.port, user, telnetd, recipe.entry(negotiate=False)))
    recipe.start([inetd, "-d", "-p", os.path.join(recipe.scratch, "inetd.pid"), conf],
                 "registered")


def run_socket_unit(recipe):
    activate = shutil.which("systemd-socket-activate")
    if not activate:
        pytest.skip("needs systemd-socket-activate (Debian package systemd)")
    recipe.start([activate, "--accept", "--inetd", "-l", "127.0.0.1:%d" % recipe.port,
                  recipe.entry(negotiate=True)], "Listening on")


def run_socat(recipe):
    socat = shutil.which("socat")
    if not socat:
        pytest.skip("needs socat")
    recipe.start([socat, "-d", "-d", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % recipe.port,
                  "EXEC:%s,nofork" % recipe.entry(negotiate=True)], "listening on")


@pytest.mark.parametrize("listen", [run_inetd, run_socket_unit, run_socat],
                         ids=["inetd telnetd -E", "socket unit Accept=yes", "socat"])
def test_a_telnet_caller_without_a_bbs_posts(recipe, listen):
    listen(recipe)
    pane = recipe.call()
    assert pane.wait_text(MENU_PROMPT, 20), "no menu:\n%s\n%s" % (
        "\n".join(pane.capture()), recipe.log())
    # Character mode: the key goes without Enter.
    pane.send_literal("a")
    assert pane.wait_text(EDITOR_PROMPT, 5, joined=True), \
        "the key did not reach the door at once: the client is in line mode\n" + \
        "\n".join(pane.capture())
    pane.send_literal("straight from telnet")
    pane.send("Enter")
    assert pane.wait_text("Add this?", 5, joined=True), "\n".join(pane.capture())
    pane.send_literal("y")
    pane.send("Enter")
    assert pane.wait_text("TELNET-DONE", 10, joined=True), "the call did not end"
    assert wait_for(lambda: recipe.service.posts(), 20), "no post: %s" % open(
        os.path.join(recipe.node, "quipwal-door.log")).read()
    body = urllib.parse.parse_qs(recipe.service.posts()[0]["body"].decode("ascii"))
    assert body["oneliner"] == ["straight from telnet"], body
    assert body["alias"] == ["Direct Caller"], body


def test_every_node_busy(recipe, prefix):
    """With the only node held by a call, the next caller reads why."""
    lock = os.path.join(recipe.node, ".quipwal-direct.lock")
    holder = subprocess.Popen(["flock", lock, "sleep", "30"])
    try:
        assert wait_for(lambda: subprocess.run(["flock", "-n", lock, "true"]).returncode == 1, 5)
        r = subprocess.run(["sh", recipe.direct], capture_output=True, timeout=30,
                           env={"PATH": "/usr/bin:/bin", "QUIPWAL_HOME": recipe.home,
                                "QUIPWAL_NODES": "1"}, stdin=subprocess.DEVNULL)
    finally:
        holder.kill()
        holder.wait()
    assert r.returncode == 1 and r.stdout == b"All nodes are busy; please call again later.\r\n", r

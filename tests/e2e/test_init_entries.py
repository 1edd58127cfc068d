"""A node made by `quipwal-door init` (the installed command) works as it
stands, through what init printed, pasted as a sysop pastes it: the call of
the sysop's own (/L, in a real terminal), the command line of a host that
hands over the caller's socket in DOOR32.SYS and Synchronet's socket
program (a real telnet client in tmux each), ENiGMA½'s door entry (the
caller on standard input and output, DOOR.SYS), and quipwal-direct under
socat (a real telnet client). Each call shows the wall the fake service
serves for the entry's service host, and its one-liner is posted with the
node's account.

The node belongs to the BBS's user (nobody, when the tests run as root),
who also runs the calls."""
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import urllib.parse

import pytest

from door_env import EDITOR_PROMPT, MENU_PROMPT, NAME_PROMPT, SERVED_TEXT, FakeService, \
    confirm_oneliner, settle, start_on_socketpair, wait_for, write_door_sys

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin") or
                                not shutil.which("telnet"),
                                reason="needs curl and telnet (Debian packages curl, telnet)")

SERVICE = "hub.example.org:8080"
USER, PASSWORD, BBS = "sam", "pass word 1", "Entry BBS"


class Node:
    """A node made by init, the entries it printed, and what its calls need."""

    def __init__(self, user, prefix, service, scratch, drop):
        self.user = user
        self.dir = os.path.join(user.home, "node1")
        r = subprocess.run(user.argv([
            os.path.join(prefix, "bin", "quipwal-door"), "init", "--bbs-name", BBS, "--sysop",
            "Sam Sysop", "--drop-file", drop, "--service-host", SERVICE, "--user", USER,
            self.dir]), input=PASSWORD.encode(), capture_output=True, timeout=30,
            env={"PATH": "/usr/bin:/bin"})
        assert (r.returncode, r.stderr) == (0, b""), r
        self.printed = r.stdout.decode()
        self.service = service
        # Where the host writes the drop file: a directory of its own.
        self.drop = os.path.join(scratch, "drop")
        os.mkdir(self.drop, 0o755)
        self.env = {"PATH": "/usr/bin:/bin", "http_proxy": service.proxy}

    def entry(self, title):
        """The lines under the heading that begins with title."""
        blocks, current = {}, None
        for line in self.printed.splitlines():
            if line.startswith("== ") and line.endswith(" =="):
                current = blocks.setdefault(line[3:-3], [])
            elif current is not None:
                current.append(line)
        found = [lines for heading, lines in blocks.items() if heading.startswith(title)]
        assert len(found) == 1, "no entry %r in:\n%s" % (title, self.printed)
        return found[0]

    def posted(self, text):
        """The one-liner reached the service, with the node's account and
        BBS name, at the entry's service host."""
        assert wait_for(lambda: self.service.posts(), 30), "no post; the door script's log:\n" + \
            open(os.path.join(self.dir, "quipwal-door.log"), errors="replace").read()
        post = self.service.posts()[0]
        fields = dict(urllib.parse.parse_qsl(post["body"].decode("latin-1")))
        assert (fields["oneliner"], fields["bbsname"]) == (text, BBS), fields
        assert post["auth"] == FakeService.basic_auth(USER, PASSWORD)
        assert post["url"] == "http://%s/api/quipwall.xml" % SERVICE
        assert self.service.gets()[0]["url"] == post["url"]


@pytest.fixture
def made(bbs_user, installed_prefix, fake_service, scratch):
    made_nodes = []

    def make(drop):
        made_nodes.append(Node(bbs_user, installed_prefix, fake_service, scratch, drop))
        return made_nodes[-1]
    yield make
    for node in made_nodes:
        settle(node.dir)  # the post's sender runs on after the call


def post_in_pane(pane, text):
    """The caller in the pane sees the wall and adds text; the call ends."""
    assert pane.wait_text(MENU_PROMPT, 20), "no menu:\n" + "\n".join(pane.capture())
    assert pane.shows(SERVED_TEXT), "not the service's wall:\n" + "\n".join(pane.capture())
    pane.send_literal("a")
    assert pane.wait_text(EDITOR_PROMPT, 5, joined=True), "\n".join(pane.capture())
    pane.send_literal(text)
    pane.send("Enter")
    assert pane.wait_text("Add this?", 5, joined=True), "\n".join(pane.capture())
    pane.send_literal("y")
    pane.send("Enter")


def test_the_sysop_s_own_call(made, tmux, bbs_user):
    node = made("DOOR32.SYS")
    lines = node.printed.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("A call of your own first"))
    argv = shlex.split(lines[first + 1])
    if argv[0] == "sudo":  # "sudo -u USER": the tests' own way to the user
        argv = argv[3:]
    command = " ".join(shlex.quote(a) for a in bbs_user.argv(argv))
    pane = tmux(command + "; echo CALL-DONE $?; sleep 30", node.drop, env=node.env)
    assert pane.wait_text(NAME_PROMPT, 20), "\n".join(pane.capture())
    pane.send("Enter")
    post_in_pane(pane, "the sysop was here")
    assert pane.wait_text("CALL-DONE 0", 20), "\n".join(pane.capture())
    node.posted("the sysop was here")


def socket_host_argv(node, host):
    """The printed command line of a DOOR32.SYS socket host, or of
    Synchronet's socket program with its environment, for node 1."""
    if host == "synchronet":
        lines = node.entry("Synchronet")
        command = next(l for l in lines if l.startswith("Command Line")).split(None, 2)[2]
        settings = next(l for l in lines if l.startswith("Environment="))
        assert "I/O Method            Socket" in lines and len(command) <= 100, lines
        # Synchronet's node directory ends in a slash.
        return ["env"] + shlex.split(settings[len("Environment="):]) + \
            command.replace("%#", "1").replace("%N", node.drop + "/").split()
    command = node.entry("A host that hands the door the caller's socket")[0]
    return shlex.split(command.replace(" NODE DROPDIR", " 1 " + shlex.quote(node.drop)))


@pytest.mark.parametrize("host", ["socket host", "synchronet"])
def test_a_door32_socket_host_s_entry(made, telnet_call, bbs_user, host):
    node = made("DOOR32.SYS")
    argv = bbs_user.argv(socket_host_argv(node, host))
    call = telnet_call(node.drop)
    door = call.start(argv[0], args=argv[1:], drop_dir=node.drop, env=node.env)
    assert door is not None, "the telnet client did not call"
    post_in_pane(call.tmux, "over the socket")
    assert door.wait(30) == 0, door.stderr_text()
    node.posted("over the socket")


def test_the_enigma_door_entry(made, door, bbs_user):
    """The entry's cmd, args and env, with ENiGMA½'s placeholders filled in
    and DOOR.SYS written as it writes it; the caller on standard input and
    output."""
    node = made("DOOR.SYS")
    text = "\n".join(node.entry("ENiGMA"))
    assert "dropFileType: DOOR\n" in text, text
    cmd = re.search(r"^        cmd: (\S+)$", text, re.M).group(1)
    args = json.loads(re.search(r"^        args: (\[.*\])$", text, re.M).group(1))
    env = re.findall(r'(\w+): "([^"]*)"', re.search(r"^        env: \{(.*)\}$", text,
                                                      re.M).group(1))
    args = [a.replace("{node}", "1").replace("{dropFileDir}", node.drop) for a in args]
    write_door_sys(node.drop)
    argv = bbs_user.argv(["env"] + ["%s=%s" % pair for pair in env] + [cmd] + args)
    d, line = start_on_socketpair(argv[0], argv[1:], node.drop, env=node.env)
    door.keep(d)
    try:
        assert line.wait_for(SERVED_TEXT, 20), line.received[-300:]
        confirm_oneliner(line, "on standard input")
        line.read_while_waiting(lambda: d.poll() is not None, 20)
        assert d.wait(10) == 0, d.stderr_text()
    finally:
        line.close()
    node.posted("on standard input")


def listening(port):
    """Whether something listens on 127.0.0.1:port (read from /proc/net/tcp,
    since a connection would be a call)."""
    with open("/proc/net/tcp") as f:
        return any(fields[1] == "0100007F:%04X" % port and fields[3] == "0A"
                   for fields in (row.split() for row in f.readlines()[1:]))


def test_quipwal_direct_under_socat(made, tmux, bbs_user):
    if not shutil.which("socat"):
        pytest.skip("needs socat")
    node = made("DOOR32.SYS")
    command = node.entry("Without a BBS: socat")[0]
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    assert "socat TCP-LISTEN:2323,reuseaddr,fork EXEC:" in command, command
    command = command.replace("TCP-LISTEN:2323,", "TCP-LISTEN:%d,bind=127.0.0.1," % port)
    listener = subprocess.Popen(bbs_user.argv(["sh", "-c", command]), env=node.env,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        assert wait_for(lambda: listening(port), 10), "socat does not listen"
        pane = tmux("telnet 127.0.0.1 %d; echo TELNET-DONE; sleep 30" % port, node.drop,
                    env={"HOME": node.drop})
        post_in_pane(pane, "straight from socat")
        assert pane.wait_text("TELNET-DONE", 20, joined=True), "\n".join(pane.capture())
        node.posted("straight from socat")
    finally:
        os.killpg(listener.pid, signal.SIGTERM)
        listener.wait(10)

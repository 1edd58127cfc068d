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
import sqlite3
import sys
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

    def __init__(self, user, prefix, service, scratch, drop, named=("--service-host", SERVICE)):
        """service: the fake service; named: how init is told the service."""
        self.user = user
        self.dir = os.path.join(user.home, "node1")
        r = subprocess.run(user.argv([
            os.path.join(prefix, "bin", "quipwal-door"), "init", "--bbs-name", BBS, "--sysop",
            "Sam Sysop", "--drop-file", drop] + list(named) + ["--user", USER,
            self.dir]), input=PASSWORD.encode(), capture_output=True, timeout=30,
            env={"PATH": "/usr/bin:/bin"})
        assert (r.returncode, r.stderr) == (0, b""), r
        self.printed = r.stdout.decode()
        self.service = service
        # Where the host writes the drop file: a directory of its own.
        self.drop = os.path.join(scratch, "drop")
        os.mkdir(self.drop, 0o755)
        self.env = {"PATH": "/usr/bin:/bin"}
        if service is not None:
            self.env["http_proxy"] = service.proxy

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

    def make(drop, **kw):
        made_nodes.append(Node(bbs_user, installed_prefix, kw.pop("service", fake_service),
                               scratch, drop, **kw))
        return made_nodes[-1]
    yield make
    for node in made_nodes:
        settle(node.dir)  # the post's sender runs on after the call


def post_in_pane(pane, text, wall=SERVED_TEXT):
    """The caller in the pane sees the wall (a text of it) and adds text; the
    call ends."""
    assert pane.wait_text(MENU_PROMPT, 20), "no menu:\n" + "\n".join(pane.capture())
    assert pane.shows(wall), "not the service's wall:\n" + "\n".join(pane.capture())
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


IPV6_URL = "https://[::1]:8443/api/quipwall.xml"


def test_a_service_url_in_every_entry_as_each_reads_it(made):
    """With --service-url each entry carries QUIPWAL_SERVICE_URL and no host:
    the shell's (the sysop's call, the command lines, inetd's export,
    socat's assignments) run through sh with the command in its place give
    the URL whole, brackets and all; the systemd lines quote the whole
    assignment, ENiGMA's env the value."""
    node = made("DOOR32.SYS", named=("--service-url", IPV6_URL))
    assert "QUIPWAL_SERVICE_HOST" not in node.printed, node.printed
    lines = node.printed.splitlines()
    shell = [lines[next(i for i, line in enumerate(lines)
                        if line.startswith("A call of your own first")) + 1],
             node.entry("A host that hands the door the caller's socket")[0],
             node.entry("A host that puts the caller on the door's standard input")[0],
             next(l for l in node.entry("Without a BBS: inetd") if l.startswith("export ")),
             node.entry("Without a BBS: socat")[0]]
    for line in shell:
        line = re.sub(r"^sudo -u \S+ ", "", line)
        # What the line starts (quipwal-door, socat) becomes env, which shows
        # the environment it was given.
        line = re.sub(r" (/\S*quipwal-door\S*|socat) .*$", " env", line)
        if line.startswith("export "):
            line += "; env"
        r = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=10,
                           env={"PATH": "/usr/bin:/bin"}, cwd=node.drop)
        assert r.returncode == 0, (line, r.stderr)
        assert "QUIPWAL_SERVICE_URL=%s" % IPV6_URL in r.stdout.splitlines(), (line, r.stdout)
    units = [l for l in node.entry("Synchronet") + node.entry("Without a BBS: a systemd")
             if l.startswith("Environment=")]
    assert len(units) == 2 and all(" 'QUIPWAL_SERVICE_URL=%s'" % IPV6_URL in l for l in units), \
        units
    assert 'QUIPWAL_SERVICE_URL: "%s"' % IPV6_URL in "\n".join(node.entry("ENiGMA"))
    assert len(re.findall(r"QUIPWAL_SERVICE_URL", node.printed)) == 8, node.printed


@pytest.fixture
def https_hub(installed_prefix, scratch, monkeypatch):
    """The installed quipwal-hub with the sample wall and the node's account,
    behind a real nginx with a certificate of a private CA: (nginx, its CA
    file, the hub's database)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "hub"))
    import hub_env
    import tls_proxy
    if not tls_proxy.available():
        pytest.skip("needs nginx, openssl and curl (Debian packages nginx, openssl, curl)")
    binary = os.path.join(installed_prefix, "bin", "quipwal-hub")
    if not os.access(binary, os.X_OK):
        pytest.skip("this build has no quipwal-hub")
    monkeypatch.setattr(hub_env, "HUB_BINARY", binary)
    d = os.path.join(scratch, "hub")
    os.mkdir(d, 0o755)  # the BBS's user reads the CA's certificate here
    db = os.path.join(d, "hub.sqlite")
    hub_env.add_account(db, USER, PASSWORD)
    r = hub_env.cli(db, "import", os.path.join(hub_env.EXAMPLES, "oneliners.xml"))
    assert r.returncode == 0, r.stderr
    hub = hub_env.Hub(db, "--max-posts-per-minute", "0", "--repeat-window", "0")
    ca = tls_proxy.make_ca(d, "network-ca")
    proxy = None
    try:
        proxy = tls_proxy.Nginx(os.path.join(d), tls_proxy.make_server_cert(d, ca), hub)
        yield proxy, ca[0], db
    finally:
        if proxy:
            proxy.stop()
        hub.close()


def test_a_node_for_a_hub_over_https_posts_through_its_entry(made, telnet_call, bbs_user,
                                                           https_hub):
    """A node made with --service-url https://127.0.0.1:PORT/... and called
    through the printed socket host's command line, its environment as
    printed (the BBS's environment naming the network's CA): the caller sees
    the hub's wall, downloaded through the TLS server, and the one-liner
    reaches the hub's database through it."""
    proxy, ca, db = https_hub
    url = "https://127.0.0.1:%d/api/quipwall.xml" % proxy.port
    node = made("DOOR32.SYS", service=None, named=("--service-url", url))
    argv = bbs_user.argv(socket_host_argv(node, "socket host"))
    assert "QUIPWAL_SERVICE_URL=" + url in argv, argv
    call = telnet_call(node.drop)
    door = call.start(argv[0], args=argv[1:], drop_dir=node.drop,
                      env=dict(node.env, QUIPWAL_CA_FILE=ca))
    assert door is not None, "the telnet client did not call"
    post_in_pane(call.tmux, "over the hub's TLS", wall="Fish & chips are <3")
    assert door.wait(30) == 0, door.stderr_text()
    log = os.path.join(node.dir, "quipwal-door.log")

    # The sender logs the hub's answer after the hub has stored the post.
    assert wait_for(lambda: "the service took it (HTTP 2" in open(log).read(), 30), \
        open(log).read()
    assert "failed" not in open(log).read(), open(log).read()
    with sqlite3.connect(db) as c:
        assert c.execute("SELECT text FROM oneliners ORDER BY id DESC LIMIT 1").fetchone() == \
            ("over the hub's TLS",)
    requests = proxy.requests()
    assert '"GET /api/quipwall.xml' in requests and '"POST /api/quipwall.xml' in requests, \
        requests

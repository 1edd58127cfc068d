"""The caller's own letters reach a real hub as typed: "Café ± ünï" typed
into the real door as code page 437 bytes (a code page 437 terminal) and as
UTF-8 with /U, against a list in UTF-8 (the hub's own) and one in code page
437 (no encoding declared). The door echoes each letter as the caller's
terminal shows it, previews it, writes the post script in the list's
character set (UTF-8, or the code page 437 bytes the hub converts), and real
curl posts it: the hub stores "Café ± ünï" every time. Also through a real
telnet client in a UTF-8 terminal, and as the sysop types it at a local
call run by the real door script, which posts from its outbox."""
import os
import socket
import sqlite3
import subprocess

import pytest

import hub_env
from door_env import Line, TelnetCall

USER, PASSWORD = "demo-user", "demo-password"
TYPED = "Café ± ünï"
CP437 = TYPED.encode("cp437")
UTF8 = TYPED.encode("utf-8")
DOOR_SCRIPT = os.path.join(hub_env.BUILD_DIR, "generated", "quipwal-door.sh")


def stored_texts(db):
    with sqlite3.connect(db) as c:
        return [row[0] for row in c.execute("SELECT text FROM oneliners ORDER BY id")]


def make_node(workdir, hub, list_in_utf8):
    """A node for a remote caller (DOOR.SYS) whose list is the hub's wall,
    as it is or with its declaration of UTF-8 taken off (then read as code
    page 437)."""
    node = os.path.join(workdir, "node")
    os.makedirs(node)
    with open(os.path.join(hub_env.EXAMPLES, "quipwal.cfg"), "rb") as f:
        cfg = f.read().decode("latin-1").splitlines()
    cfg[2] = "DOOR.SYS"
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write("".join(line + "\r\n" for line in cfg).encode("latin-1"))
    door_sys = ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "Lettered Caller",
                "Town", "555", "555", "", "100", "1", "", "", "60", "GR"]
    with open(os.path.join(node, "DOOR.SYS"), "wb") as f:
        f.write("".join(line + "\r\n" for line in door_sys).encode("latin-1"))
    status, _, wall = hub.get()
    assert status == 200, wall
    first, rest = wall.split(b"\n", 1)
    assert b"UTF-8" in first.upper(), first
    if not list_in_utf8:
        first = b'<?xml version="1.0"?>'
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(first + b"\n" + rest)
    return node


def send_the_post(node):
    r = subprocess.run(["sh", "postquip.sh"], cwd=node, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    with open(os.path.join(node, "postquip.sh"), "rb") as f:
        return f.read().decode("latin-1")


@pytest.mark.parametrize("utf8_caller", [False, True], ids=["code page 437 caller", "/U caller"])
@pytest.mark.parametrize("list_in_utf8", [True, False], ids=["UTF-8 list", "code page 437 list"])
def test_letters_typed_reach_the_hub_as_typed(db, start_hub, workdir, utf8_caller, list_in_utf8):
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub()
    node = make_node(workdir, hub, list_in_utf8)
    keys = UTF8 if utf8_caller else CP437
    mine, theirs = socket.socketpair()
    env = dict(os.environ, QUIPWAL_SERVICE_HOST=hub.address)
    args = ["/S", "/D" + node] + (["/U"] if utf8_caller else [])
    door = subprocess.Popen([hub_env.DOOR_BINARY] + args, cwd=node, stdin=theirs, stdout=theirs,
                            stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    theirs.close()
    line = Line(mine)
    try:
        assert line.wait_for(b"dd Oneliner", 15), line.received[-300:]
        line.send(b"a")
        assert line.wait_for(b"Say what? "), line.received[-300:]
        mark = len(line.received)
        line.send(keys)
        # Echoed as the caller's terminal shows it, one byte at a time or one
        # UTF-8 character at a time.
        assert line.wait_for(keys, 10, start=mark), "the echo: %r" % line.received[mark:]
        line.send(b"\r")
        assert line.wait_for(b"Add this?"), line.received[-300:]
        assert keys + b" [" in line.received[mark:], "the preview: %r" % line.received[mark:]
        line.send(b"y\r")
        line.drain(15)
        assert door.wait(15) == 0
    finally:
        line.close()
        if door.poll() is None:
            door.kill()
            door.wait()
    script = send_the_post(node)
    # The list's character set decides what goes on the wire.
    sent = "Caf%C3%A9%20%C2%B1%20%C3%BCn%C3%AF" if list_in_utf8 else "Caf%82%20%F1%20%81n%8B"
    assert "oneliner=" + sent + "&" in script, script
    assert stored_texts(db) == [TYPED]


def test_letters_typed_in_a_utf8_telnet_client_reach_the_hub(db, start_hub, workdir):
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub()
    node = make_node(workdir, hub, list_in_utf8=True)
    os.unlink(os.path.join(node, "DOOR.SYS"))
    with open(os.path.join(node, "quipwal.cfg"), "rb") as f:
        cfg = f.read().replace(b"DOOR.SYS", b"DOOR32.SYS")
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write(cfg)
    call = TelnetCall(node, alias="Telnet Caller", utf8=True)
    try:
        pane = call.tmux
        d = call.start(hub_env.DOOR_BINARY, extra_args=["/U"],
                       env=dict(os.environ, QUIPWAL_SERVICE_HOST=hub.address))
        assert d is not None, "the client never connected"
        assert pane.wait_text("dd Oneliner", 15), pane.capture()
        pane.send_literal("a")
        assert pane.wait_text("Say what?"), pane.capture()
        pane.send_literal(TYPED + "!x")
        pane.send("BSpace")
        assert pane.wait_text("Say what? " + TYPED + "!"), pane.capture()
        pane.send("Enter")
        assert pane.wait_text(TYPED + "! [Telnet Caller] - "), pane.capture()
        pane.send_literal("y")
        pane.send("Enter")
        assert d.wait(15) == 0
    finally:
        call.close()
    send_the_post(node)
    assert stored_texts(db) == [TYPED + "!"]


def test_letters_the_sysop_types_at_a_local_call_reach_the_hub(db, start_hub, workdir):
    """The real door script: it downloads the hub's wall, runs the door (the
    sysop at the keyboard of a UTF-8 terminal) and posts from its outbox."""
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub()
    home = os.path.join(workdir, "home")
    node = os.path.join(home, "node1")
    os.makedirs(node)
    with open(os.path.join(hub_env.EXAMPLES, "quipwal.cfg"), "rb") as f:
        cfg = f.read()
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write(cfg)
    env = {"QUIPWAL_HOME": home, "QUIPWAL_BIN": hub_env.DOOR_BINARY,
           "QUIPWAL_SERVICE_HOST": hub.address}
    pane = hub_env.Tmux("sh %s 1 - /L; echo EXIT=$?; sleep 30" % DOOR_SCRIPT, home, env=env,
                        utf8=True)
    try:
        assert pane.wait_text("Enter your name", 20), pane.capture()
        pane.send("Enter")
        assert pane.wait_text("dd Oneliner", 20), pane.capture()
        hub_env.play_keys(pane, (("literal", "a"), ("wait", "Say what?"), ("literal", TYPED),
                                 ("wait", "Say what? " + TYPED), ("key", "Enter"),
                                 ("wait", "Add this?"), ("literal", "y"), ("key", "Enter")))
        assert pane.wait_text("EXIT=0", 20), pane.capture()
    finally:
        pane.close()
    assert hub_env.wait_for(lambda: stored_texts(db), 20), "nothing reached the hub"
    assert stored_texts(db) == [TYPED]

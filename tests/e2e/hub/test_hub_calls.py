"""Whole calls against a real hub, as a sysop runs them: the real door script
(quipwal-door) downloads the hub's wall, runs the real door for the caller,
and sends the caller's one-liner through real curl from its outbox after the
call; the next call shows it on the wall. Also the door's post script in both
flavours, written by the real door and sent to the hub."""
import os
import re
import shutil
import sqlite3
import subprocess

import pytest

import hub_env

USER, PASSWORD = "demo-user", "demo-password"  # examples/quipwal.cfg lines 7 and 8
DOOR_SCRIPT = os.path.join(hub_env.BUILD_DIR, "generated", "quipwal-door.sh")


def stored(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT text, alias, bbsname FROM oneliners ORDER BY id").fetchall()


def make_home(workdir, cfg_changes=None):
    """$QUIPWAL_HOME with node1 holding the sample quipwal.cfg (no list yet:
    the door script downloads it)."""
    home = os.path.join(workdir, "home")
    node = os.path.join(home, "node1")
    os.makedirs(node)
    with open(os.path.join(hub_env.EXAMPLES, "quipwal.cfg"), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    for number, text in (cfg_changes or {}).items():
        lines[number - 1] = text
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("latin-1"))
    return home, node


def script_env(home, hub):
    return {"QUIPWAL_HOME": home, "QUIPWAL_BIN": hub_env.DOOR_BINARY,
            "QUIPWAL_SERVICE_HOST": hub.address}


def call(tmux, home, hub, keys=()):
    """One local call through the door script: the sysop takes the name
    offered, sees the wall, and then types keys (default: quits). Returns the
    wall's rows as the caller saw them."""
    pane = tmux("sh %s 1 - /L; echo EXIT=$?; sleep 30" % DOOR_SCRIPT, home,
                env=script_env(home, hub), utf8=True)
    assert pane.wait_text("Enter your name", 20), pane.capture()
    pane.send("Enter")
    assert pane.wait_text("dd Oneliner", 20), pane.capture()
    wall = hub_env.wall_rows(pane.capture())
    hub_env.play_keys(pane, keys or (("literal", "q"),))
    assert pane.wait_text("EXIT=0", 20), pane.capture()
    return wall


def outbox_empty(node):
    box = os.path.join(node, "outbox")
    return not os.path.isdir(box) or not [n for n in os.listdir(box) if n.endswith(".sh")]


def door_log(node):
    path = os.path.join(node, "quipwal-door.log")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def post_keys(text):
    return (("literal", "a"), ("wait", "Say what?"), ("literal", text), ("key", "Enter"),
            ("wait", "Add this?"), ("literal", "y"), ("key", "Enter"))


def test_a_post_lands_on_the_wall_of_the_next_call(db, start_hub, workdir, tmux):
    hub_env.add_account(db, USER, PASSWORD)
    # The sample wall, then a one-liner in UTF-8 with characters the door
    # must decode: an entity on the wire and a letter beyond ASCII.
    r = hub_env.cli(db, "import", os.path.join(hub_env.EXAMPLES, "oneliners.xml"))
    assert r.returncode == 0, r.stderr
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    status, _, answer = hub.post(hub_env.form("Caf\u00e9 & <co>".encode().decode("latin-1"),
                                              "Ren\u00e9".encode().decode("latin-1"),
                                              "Harbour Lights BBS"), USER, PASSWORD)
    assert status == 201, answer
    home, node = make_home(workdir)

    wall = call(tmux, home, hub, post_keys("Hello from the hub's own demo"))
    # The hub's newest first, entities and UTF-8 decoded for a code page 437
    # screen (the pane shows code page 437's glyphs as Unicode).
    assert wall[0] == "Caf\u00e9 & <co>[Ren\u00e9] - Harbour Lights BBS", wall
    assert "Fish & chips are <3[Marge] - Seaside Node" in wall, wall
    assert len(wall) == 7, wall  # six samples and the new one, nothing extra

    # The post leaves from the outbox after the call, in the background.
    assert hub_env.wait_for(lambda: "the service took it" in door_log(node), 20), door_log(node)
    assert outbox_empty(node)
    assert stored(db)[-1] == ("Hello from the hub's own demo", "Sam Sysop", "Quipwal Test BBS")

    wall = call(tmux, home, hub)
    assert wall[0] == "Hello from the hub's own demo[Sam Sysop] - Quipwal Test BBS", wall
    etag = os.path.join(node, ".quipwal-list.etag")
    assert os.path.getsize(etag) > 0, "no entity tag kept"

    # Nothing changed since: the hub answers 304 and the list stays as it is.
    before = os.stat(os.path.join(node, "oneliners.xml"))
    call(tmux, home, hub)
    after = os.stat(os.path.join(node, "oneliners.xml"))
    assert (before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns), \
        "the unchanged list was downloaded again"
    assert "failed" not in door_log(node), door_log(node)


def test_a_post_refused_for_good_does_not_hold_up_the_next(db, start_hub, workdir, tmux):
    """The hub refuses a BBS name over 60 characters with 400: that post is
    dropped with the hub's reason in the log, and the posts behind it go."""
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    home, node = make_home(workdir, {9: "B" * 70})
    call(tmux, home, hub, post_keys("refused one"))
    assert hub_env.wait_for(lambda: "for good" in door_log(node), 20), door_log(node)
    log = door_log(node)
    assert "refused the post" in log and "longer than 60 characters" in log, log
    assert outbox_empty(node)
    assert stored(db) == []

    # A later post from the same node reaches the wall.
    with open(os.path.join(node, "quipwal.cfg"), "rb") as f:
        cfg = f.read().replace(b"B" * 70, b"Quipwal Test BBS")
    with open(os.path.join(node, "quipwal.cfg"), "wb") as f:
        f.write(cfg)
    call(tmux, home, hub, post_keys("accepted one"))
    assert hub_env.wait_for(lambda: stored(db), 20), door_log(node)
    assert stored(db) == [("accepted one", "Sam Sysop", "Quipwal Test BBS")]


def test_a_post_kept_while_the_hub_is_down_goes_when_it_is_back(db, start_hub, workdir, tmux):
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub()
    home, node = make_home(workdir)
    call(tmux, home, hub)  # a first call downloads the wall
    address = hub.address
    hub.stop()
    # The door script's download fails (the old list stays) and the post is kept.
    down = type("Down", (), {"address": address})()
    call(tmux, home, down, post_keys("while the hub was down"))
    assert hub_env.wait_for(lambda: "kept for the next call" in door_log(node), 20), door_log(node)
    assert not outbox_empty(node)
    # The hub comes back on the same address; the next call sends the post.
    hub = start_hub("--listen", address)
    call(tmux, home, hub)
    assert hub_env.wait_for(lambda: outbox_empty(node), 20), door_log(node)
    assert stored(db) == [("while the hub was down", "Sam Sysop", "Quipwal Test BBS")]


@pytest.mark.parametrize("script", ["postquip.sh", "postquip.bat"])
def test_the_doors_post_script_reaches_the_hub(db, start_hub, workdir, tmux, script):
    """The real door writes the post script in either flavour for the hub
    named at run time; the POSIX one runs with sh, the batch one's curl line
    as the command interpreter would hand it to curl."""
    hub_env.add_account(db, USER, PASSWORD)
    hub = start_hub()
    home, node = make_home(workdir, {6: script})
    shutil.copy(os.path.join(hub_env.EXAMPLES, "oneliners.xml"), node)
    typed = 'Door & hub 100% "live" |10green'
    pane = tmux("%s /L; echo EXIT=$?; sleep 30" % hub_env.DOOR_BINARY, node,
                env={"QUIPWAL_SERVICE_HOST": hub.address})
    assert pane.wait_text("Enter your name", 15), pane.capture()
    pane.send("Enter")
    assert pane.wait_text("dd Oneliner", 15), pane.capture()
    hub_env.play_keys(pane, post_keys(typed))
    assert pane.wait_text("EXIT=0", 15), pane.capture()
    with open(os.path.join(node, script), "rb") as f:
        text = f.read().decode("latin-1")
    assert ("http://%s/api/quipwall.xml" % hub.address) in text
    assert re.search(r"Idempotency-Key: [0-9a-f]{32}\b", text), text

    def send():
        if script.endswith(".sh"):
            return subprocess.run(["sh", script], cwd=node, capture_output=True, timeout=30)
        return hub_env.run_batch_curl_line(text)

    r = send()
    assert r.returncode == 0, r.stderr
    assert stored(db) == [(typed, "Sam Sysop", "Quipwal Test BBS")]
    # The 201 was lost, say: the outbox sends the same script again. The hub
    # knows its key: the first answer again, and still one row.
    again = send()
    assert again.returncode == 0, again.stderr
    assert again.stdout == r.stdout
    assert stored(db) == [(typed, "Sam Sysop", "Quipwal Test BBS")]
    assert "posted again (the same Idempotency-Key)" in hub.log()

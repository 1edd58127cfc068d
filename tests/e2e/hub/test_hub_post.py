"""Posting with the door's post script, through real curl, in both flavours
(the POSIX script run by sh, the batch script's curl line as the command
interpreter hands it over): the scripts written by the door's own writer for
each text, and one written by the real door at the end of a call."""
import os
import shutil
import sqlite3
import subprocess

import pytest

import hub_env

USER, PASSWORD = "demo-user", "demo-password"  # examples/quipwal.cfg lines 7 and 8

# (what the caller typed, as the door has it in bytes; what the wall holds, in UTF-8)
TEXTS = [
    (b"Hello from the door", "Hello from the door"),
    (b"quotes \" ' & = % ^ < > | ; $HOME `id` \\ !", "quotes \" ' & = % ^ < > | ; $HOME `id` \\ !"),
    (b"%41 %% %2525 +plus+", "%41 %% %2525 +plus+"),
    (b"|14yellow |12red", "|14yellow |12red"),
    (b"caf\x82 \xb0\xb1\xb2 \x9c5", "caf\u00e9 \u2591\u2592\u2593 \u00a35"),  # code page 437
    ("caf\u00e9 \u2591 \U0001f600".encode("utf-8"), "caf\u00e9 \u2591 \U0001f600"),  # UTF-8
    (b"  trimmed  ", "trimmed"),
]


def stored(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT id, text, alias, bbsname, account FROM oneliners "
                         "ORDER BY id").fetchall()


@pytest.fixture
def hub(db, start_hub):
    hub_env.add_account(db, USER, PASSWORD)
    # Several posts of one account in a row: no limits in the way here.
    return start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")


@pytest.mark.parametrize("typed,expected", TEXTS)
def test_posix_script_through_sh(hub, db, workdir, typed, expected):
    script = hub_env.post_script("postquip.sh", USER, PASSWORD, typed, "Sam Sysop",
                                 "Quipwal Test BBS", hub.url, hub_env.new_key())
    path = os.path.join(workdir, "postquip.sh")
    with open(path, "wb") as f:
        f.write(script)
    r = subprocess.run(["sh", path], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    answer, status = hub_env.posix_script_answer(r.stdout)
    assert status == 201
    new_id = int(answer)
    assert stored(db)[-1] == (new_id, expected, "Sam Sysop", "Quipwal Test BBS", USER)
    assert ("<text>%s</text>" % expected.replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;").replace("'", "&apos;")
            ).encode() in hub.get()[2]


@pytest.mark.parametrize("typed,expected", TEXTS)
def test_batch_script_curl_line(hub, db, typed, expected):
    script = hub_env.post_script("postquip.bat", USER, PASSWORD, typed, "Sam Sysop",
                                 "Quipwal Test BBS", hub.url, hub_env.new_key())
    r = hub_env.run_batch_curl_line(script)
    assert r.returncode == 0, r.stderr
    new_id = int(r.stdout)
    assert stored(db)[-1] == (new_id, expected, "Sam Sysop", "Quipwal Test BBS", USER)


def post_id(script, flavour, workdir):
    """Runs a post script as the door script does (the batch one's curl line as
    the command interpreter hands it over); the new one-liner's id it got."""
    if flavour == "postquip.bat":
        r = hub_env.run_batch_curl_line(script)
        assert r.returncode == 0, r.stderr
        return int(r.stdout)
    path = os.path.join(workdir, flavour)
    with open(path, "wb") as f:
        f.write(script)
    r = subprocess.run(["sh", path], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    answer, status = hub_env.posix_script_answer(r.stdout)
    assert status == 201, answer
    return int(answer)


@pytest.mark.parametrize("flavour,password", [
    ("postquip.sh", "p\"a's\\s & | % ^ < > $HOME `id` !"),
    # No quoting gets a double quote past the batch interpreter (the door
    # refuses to write one); everything else it reads as itself.
    ("postquip.bat", "p&a|s%s^w<o>r'd $HOME %PATH% !"),
])
def test_a_password_of_special_characters(db, start_hub, workdir, flavour, password):
    hub_env.add_account(db, "odd-pass", password)
    hub = start_hub()
    script = hub_env.post_script(flavour, "odd-pass", password, "it got through", "Sam",
                                 "Quipwal Test BBS", hub.url)
    new_id = post_id(script, flavour, workdir)
    assert stored(db)[-1] == (new_id, "it got through", "Sam", "Quipwal Test BBS", "odd-pass")


@pytest.mark.parametrize("flavour", ["postquip.sh", "postquip.bat"])
def test_a_utf8_lists_script(hub, db, workdir, flavour):
    """For a list in UTF-8 the door sends the caller's code page 437 letters
    in UTF-8; the hub stores the same text as from a list in code page 437."""
    script = hub_env.post_script(flavour, USER, PASSWORD, b"caf\x82 \xb0\x9c5", b"J\x81rgen",
                                 "Quipwal Test BBS", hub.url, utf8_list=True)
    assert b"=caf%C3%A9%20%E2%96%91%C2%A35&" in script.replace(b"%%", b"%")
    new_id = post_id(script, flavour, workdir)
    assert stored(db)[-1] == (new_id, "caf\u00e9 \u2591\u00a35", "J\u00fcrgen", "Quipwal Test BBS",
                              USER)


def test_wrong_password_in_the_script(hub, db, workdir):
    script = hub_env.post_script("postquip.sh", USER, "not it", "x", "a", "b", hub.url)
    path = os.path.join(workdir, "postquip.sh")
    with open(path, "wb") as f:
        f.write(script)
    r = subprocess.run(["sh", path], capture_output=True, timeout=30)
    assert hub_env.posix_script_answer(r.stdout) == (b"wrong account name or password\n", 401)
    assert stored(db) == []


def test_a_post_script_written_by_the_door(hub, db, workdir, tmux):
    """The real door composes a one-liner and writes its post script; run by
    sh it reaches the hub (the door's service host is a build setting, so the
    test points the script's address at this hub)."""
    node = os.path.join(workdir, "node")
    os.mkdir(node)
    for name in ("quipwal.cfg", "oneliners.xml"):
        shutil.copy(os.path.join(hub_env.EXAMPLES, name), node)
    door = tmux("%s /L; echo EXIT=$?; sleep 30" % hub_env.DOOR_BINARY, node)
    assert door.wait_text("Enter your name", 15), door.capture()
    door.send("Enter")
    assert hub_env.wait_for(lambda: "dd Oneliner" in door.capture()[22], 15), door.capture()
    door.send_literal("a")
    assert door.wait_text("Say what?"), door.capture()
    typed = "Door & hub 100% \"live\" |10green"
    door.send_literal(typed)
    assert door.wait_text(typed), door.capture()
    door.send("Enter")
    assert door.wait_text("Add this?"), door.capture()
    door.send_literal("y")
    door.send("Enter")
    assert door.wait_text("EXIT=0", 15), door.capture()

    path = os.path.join(node, "postquip.sh")
    with open(path) as f:
        script = f.read()
    assert "http://quipwall.example.net/api/quipwall.xml" in script
    with open(path, "w") as f:
        f.write(script.replace("quipwall.example.net", hub.address))
    r = subprocess.run(["sh", path], capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    new_id = int(hub_env.posix_script_answer(r.stdout)[0])
    assert stored(db)[-1] == (new_id, typed, "Sam Sysop", "Quipwal Test BBS", USER)

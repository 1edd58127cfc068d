"""Moderation while serve runs: each command, what it prints, what the
wall and the posts see at once, and the line serve's log gets for it."""
import json
import pwd
import os

import hub_env


def run(db, *args):
    r = hub_env.cli(db, *args)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def wall_ids(hub):
    status, _, body = hub_env.request(hub, "GET", "/api/quipwall.json")
    assert status == 200
    return [o["id"] for o in json.loads(body)["oneliners"]]


def logged(hub, text):
    """Waits for a moderation line holding text in serve's log."""
    return hub_env.wait_for(lambda: any(text in line for line in hub.log().splitlines()
                                        if " moderation by " in line), 2)


ME = pwd.getpwuid(os.geteuid()).pw_name


def test_each_command_changes_the_wall_at_once_and_is_logged(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub_env.add_account(db, "neon-cave", "glow")
    hub = start_hub()
    for text, alias, bbs, who in (("first", "Sam", "Cave", "bbs1"),
                                  ("get free warez now", "Sam", "Cave", "bbs1"),
                                  ("hello from the cave", "Pixel", "The Neon Cave", "neon-cave"),
                                  ("WAREZ again", "Zed", "Cave", "bbs1")):
        assert hub.post(hub_env.form(text, alias, bbs), who,
                        "pw1" if who == "bbs1" else "glow")[0] == 201
    assert wall_ids(hub) == [4, 3, 2, 1]

    assert run(db, "remove", "1") == (0, "removed one-liner 1\n", "")
    assert hub_env.wait_for(lambda: wall_ids(hub) == [4, 3, 2], 1)
    assert logged(hub, "moderation by %s: removed one-liner 1 (alias \"Sam\" at \"Cave\", "
                       "account bbs1)" % ME)
    assert run(db, "restore", "1") == (0, "restored one-liner 1\n", "")
    assert run(db, "restore", "1") == (0, "one-liner 1 is on the wall already\n", "")
    assert hub_env.wait_for(lambda: wall_ids(hub) == [4, 3, 2, 1], 1)
    assert logged(hub, "restored one-liner 1")

    # A dry run lists what a ban would take and changes nothing.
    code, out, _ = run(db, "ban", "add", "words", "Warez", "--dry-run")
    lines = out.splitlines()
    assert code == 0 and lines[0] == 'a ban of words "Warez" would take 2 one-liners off the wall:'
    assert [line.split()[0] for line in lines[2:]] == ["4", "2"]
    assert wall_ids(hub) == [4, 3, 2, 1]
    code, out, _ = run(db, "ban", "add", "words", "Warez")
    assert code == 0 and out.splitlines()[0] == (
        'added ban 1 (words "Warez"); it took 2 one-liners off the wall:')
    assert hub_env.wait_for(lambda: wall_ids(hub) == [3, 1], 1)
    assert logged(hub, 'added ban 1 (words "Warez"): took 2 one-liners off the wall (4, 2)')
    # The ban refuses a post at once, without saying which ban; the log says.
    status, _, body = hub.post(hub_env.form("more warez!", "Sam", "Cave"), "bbs1", "pw1")
    assert (status, body) == (400, b"not accepted on this wall\n")
    assert "refused a post from 127.0.0.1 (account bbs1): 400 not accepted on this wall (ban 1)" \
        in hub.log()
    code, out, _ = run(db, "ban", "add", "alias", "pixel@the neon CAVE")
    assert code == 0 and "it took 1 one-liner off the wall" in out
    assert hub_env.wait_for(lambda: wall_ids(hub) == [1], 1)
    assert hub.post(hub_env.form("hi", "PIXEL", "The Neon Cave"), "neon-cave", "glow")[0] == 400
    assert hub.post(hub_env.form("hi", "Pixel", "Elsewhere"), "neon-cave", "glow")[0] == 201
    code, out, _ = run(db, "ban", "list")
    rows = [line.split() for line in out.splitlines()]
    assert rows[0] == ["ID", "ADDED", "KIND", "OFF", "THE", "WALL", "PATTERN"]
    assert rows[1][0] == "1" and rows[1][2:] == ["words", "2", "Warez"]
    assert rows[2][0] == "2" and rows[2][2:] == ["alias", "1", "pixel@the", "neon", "CAVE"]

    assert run(db, "ban", "remove", "1") == (0, "removed ban 1; 2 one-liners are back on the wall\n",
                                             "")
    assert hub_env.wait_for(lambda: wall_ids(hub) == [5, 4, 2, 1], 1)
    assert logged(hub, 'removed ban 1 (words "Warez"): put 2 one-liners back on the wall (4, 2)')
    assert hub.post(hub_env.form("warez is fine now", "Sam", "Cave"), "bbs1", "pw1")[0] == 201

    # An account removed: its posts are refused, its one-liners stay with its name.
    code, out, _ = run(db, "account", "remove", "bbs1")
    assert (code, out) == (0, "removed the account bbs1; its 4 one-liners stay, marked with its "
                              "name\n")
    assert logged(hub, "removed the account bbs1 (its 4 one-liners stay, marked with its name)")
    assert hub.post(hub_env.form("again", "Sam", "Cave"), "bbs1", "pw1")[0] == 401
    status, _, body = hub_env.request(hub, "GET", "/api/quipwall.json")
    accounts = {o["id"]: o["account"] for o in json.loads(body)["oneliners"]}
    assert accounts[6] == "bbs1" and accounts[5] == "neon-cave"
    listed = run(db, "list")[1].splitlines()
    assert listed[1].split()[:4] == ["6", listed[1].split()[1], "bbs1", "(removed)"]

    # The account commands are logged too.
    assert run(db, "account", "disable", "neon-cave")[0] == 0
    assert logged(hub, "disabled the account neon-cave")


def test_moderation_errors(db):
    hub_env.add_account(db, "bbs1", "pw1")
    for args, code, message in ((["restore", "9"], 5, "there is no one-liner 9"),
                                (["ban", "remove", "9"], 5, "there is no ban 9"),
                                (["account", "remove", "nobody"], 5, "there is no account nobody"),
                                (["ban", "add", "alias", "no-at-sign"], 2, "an alias ban is"),
                                (["ban", "add", "words", "!!"], 2, "a words ban holds")):
        got, out, err = run(db, *args)
        assert (got, out) == (code, ""), args
        assert message in err, err


def test_import_skips_what_a_ban_refuses(db, workdir):
    hub_env.add_account(db, "bbs1", "pw1")
    assert run(db, "ban", "add", "words", "warez")[0] == 0
    path = os.path.join(workdir, "list.xml")
    with open(path, "w") as f:
        f.write("<oneliners>\n<oneliner><text>fine</text><alias>a</alias><bbsname>b</bbsname>"
                "</oneliner>\n<oneliner><text>free WAREZ</text><alias>a</alias>"
                "<bbsname>b</bbsname></oneliner>\n</oneliners>\n")
    code, out, err = run(db, "import", path)
    assert code == 0 and out == "imported 1 one-liners from %s (1 skipped)\n" % path
    assert "not accepted on this wall (ban 1)" in err

"""The command line: accounts and moderation with their messages and exit
codes, on their own and while serve runs, and the password prompt at a
terminal."""
import os
import sqlite3

import pytest

import hub_env


def run(db, *args, password=None):
    r = hub_env.cli(db, *args, password=password)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


@pytest.fixture
def hub_db(db):
    hub_env.add_account(db, "bbs1", "pw1")
    return db


ERRORS = [
    # (arguments, exit code, part of the message on standard error)
    (["frobnicate"], 2, "unknown command \"frobnicate\""),
    (["account", "add", "bad name"], 2, "an account name is 1 to 64 letters"),
    (["account", "add"], 2, "account add wants an account name"),
    (["remove", "x1"], 2, "remove wants a one-liner's id"),
    (["serve", "--listen", "nowhere"], 2, "--listen wants ADDR:PORT"),
    (["list", "--bogus"], 2, "unknown option --bogus"),
    (["account", "add", "bbs1"], 4, "the account bbs1 exists already"),
    (["account", "add", "BBS1"], 4, "the account BBS1 exists already"),
    (["account", "disable", "nobody"], 5, "there is no account nobody"),
    (["account", "enable", "nobody"], 5, "there is no account nobody"),
    (["account", "passwd", "nobody"], 5, "there is no account nobody"),
    (["remove", "99"], 5, "there is no one-liner 99"),
    (["import", "/nonexistent/list.xml"], 1, "cannot read /nonexistent/list.xml"),
]


@pytest.mark.parametrize("args,code,message", ERRORS, ids=[" ".join(e[0]) for e in ERRORS])
def test_errors_and_exit_codes(hub_db, args, code, message):
    got, out, err = run(hub_db, *args, password="pw")
    assert (got, out) == (code, "")
    assert err.startswith("quipwal-hub: ") and message in err, err


def test_database_that_cannot_be_opened(workdir):
    missing = os.path.join(workdir, "missing.sqlite")
    for args in (["list"], ["account", "list"], ["remove", "1"], ["account", "disable", "x"]):
        code, _, err = run(missing, *args)
        assert code == 3 and "cannot open the database " + missing in err, (args, err)
    assert not os.path.exists(missing)  # only account add, import and serve create one
    other = os.path.join(workdir, "other.sqlite")
    with sqlite3.connect(other) as c:
        c.execute("CREATE TABLE mine (x)")
    for args in (["list"], ["account", "add", "x"], ["serve"]):
        code, _, err = run(other, *args, password="pw")
        assert code == 3 and "is not a quipwal-hub database" in err, (args, err)
    code, _, err = run(os.path.join(workdir, "no", "such", "dir.sqlite"), "account", "add", "x",
                       password="pw")
    assert code == 3, err


def test_empty_password_is_refused(db):
    for given in ("", "\r"):
        code, _, err = run(db, "account", "add", "bbs1", password=given)
        assert code == 2 and "no password given" in err
    assert run(db, "account", "list")[1].splitlines()[1:] == []


def test_accounts_while_serving(hub_db, start_hub):
    hub = start_hub()
    form = hub_env.form

    # A new account posts at once.
    hub_env.add_account(hub_db, "neon-cave", "glow")
    assert hub.post(form("first", "a", "b"), "neon-cave", "glow")[0] == 201
    # Disabled: refused from the next request on, even with a remembered password.
    code, out, _ = run(hub_db, "account", "disable", "neon-cave")
    assert (code, out) == (0, "disabled the account neon-cave\n")
    assert hub.post(form("second", "a", "b"), "neon-cave", "glow")[2] == (
        b"the account neon-cave is disabled\n")
    assert run(hub_db, "account", "disable", "Neon-Cave")[1] == (
        "the account neon-cave was disabled already\n")
    assert run(hub_db, "account", "enable", "neon-cave")[0] == 0
    assert hub.post(form("third", "a", "b"), "neon-cave", "glow")[0] == 201
    # A new password: the old one stops working at once.
    code, out, _ = run(hub_db, "account", "passwd", "neon-cave", password="brighter")
    assert (code, out) == (0, "set a new password for neon-cave\n")
    assert hub.post(form("fourth", "a", "b"), "neon-cave", "glow")[0] == 401
    assert hub.post(form("fifth", "a", "b"), "neon-cave", "brighter")[0] == 201

    code, out, _ = run(hub_db, "account", "list")
    rows = [line.split() for line in out.splitlines()]
    assert rows[0] == ["NAME", "STATE", "CREATED", "POSTS", "LAST", "POST"]
    assert [r[0] for r in rows[1:]] == ["bbs1", "neon-cave"]
    assert rows[1][1:4] == ["enabled", rows[1][2], "0"] and rows[1][4] == "-"
    assert rows[2][1] == "enabled" and rows[2][3] == "3"


def test_list_and_remove_while_serving(hub_db, start_hub):
    hub = start_hub()
    for text in ("one", "two", "three"):
        assert hub.post(hub_env.form(text, "Sam", "Test BBS"), "bbs1", "pw1")[0] == 201
    code, out, _ = run(hub_db, "list")
    lines = out.splitlines()
    assert code == 0 and lines[0].split() == ["ID", "POSTED", "ACCOUNT", "ALIAS", "BBS", "TEXT"]
    assert [line.split()[0] for line in lines[1:]] == ["3", "2", "1"]
    assert lines[1].split()[2:] == ["bbs1", "Sam", "Test", "BBS", "three"]

    assert run(hub_db, "remove", "2") == (0, "removed one-liner 2\n", "")
    assert run(hub_db, "remove", "2") == (0, "one-liner 2 was removed already\n", "")
    # The server notices another process's change within a tenth of a second.
    assert hub_env.wait_for(lambda: b"<text>two</text>" not in hub.get()[2], 1)
    assert [line.split()[0] for line in run(hub_db, "list")[1].splitlines()[1:]] == ["3", "1"]
    listed = run(hub_db, "list", "--all")[1].splitlines()
    assert "STATE" in listed[0]
    assert "removed" in listed[2] and listed[2].split()[0] == "2"
    assert "on the wall" in listed[1]


def test_import_skips_what_a_post_would_not_pass(db, workdir):
    path = os.path.join(workdir, "list.xml")
    with open(path, "wb") as f:
        f.write(b"<oneliners>\n<oneliner><text>good &amp; fine</text><alias>A</alias>"
                b"<bbsname>B</bbsname><posted>2026-12-01 20:11</posted></oneliner>\n"
                b"<oneliner><text>   </text></oneliner>\n"
                b"<oneliner><text>" + b"x" * 81 + b"</text></oneliner>\n"
                b"<oneliner><text>caf\x82</text></oneliner>\n</oneliners>\n")
    code, out, err = run(db, "import", path)
    assert code == 0
    assert out == "imported 2 one-liners from %s (2 skipped)\n" % path
    assert "the one-liner is empty" in err and "longer than 80" in err
    texts = [line.split()[-1] for line in run(db, "list")[1].splitlines()[1:]]
    assert texts == ["caf\u00e9", "fine"]


def test_help_and_version(db):
    code, out, _ = run(db, "--help")
    assert code == 0
    for word in ("serve", "account add", "account disable", "list [--all]", "remove ID",
                 "import FILE", "--listen", "--max-entries", "--db", "Exit status"):
        assert word in out, word
    code, out, _ = run(db, "--version")
    assert code == 0 and out.startswith("quipwal-hub ")


def test_password_prompt_at_a_terminal(db, tmux, workdir):
    """A sysop at a terminal is asked twice, and sees nothing of what is typed."""
    shell = tmux("%s --db %s account add fido; echo EXIT=$?; sleep 30"
                 % (hub_env.HUB_BINARY, db), workdir)
    assert shell.wait_text("New password for fido:"), shell.capture()
    shell.send_literal("s3cret-pass")
    shell.send("Enter")
    assert shell.wait_text("The same again:"), shell.capture()
    shell.send_literal("s3cret-pass")
    shell.send("Enter")
    assert shell.wait_text("EXIT=0"), shell.capture()
    assert not any("s3cret" in row for row in shell.capture())
    # Two different answers: nothing added.
    shell = tmux("%s --db %s account add rex; echo EXIT=$?; sleep 30"
                 % (hub_env.HUB_BINARY, db), workdir)
    assert shell.wait_text("New password for rex:")
    shell.send_literal("one")
    shell.send("Enter")
    assert shell.wait_text("The same again:")
    shell.send_literal("two")
    shell.send("Enter")
    assert shell.wait_text("EXIT=2"), shell.capture()
    assert shell.wait_text("the two passwords differ")
    names = [line.split()[0] for line in run(db, "account", "list")[1].splitlines()[1:]]
    assert names == ["fido"]

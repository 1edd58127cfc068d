"""The command line: accounts and moderation with their messages and exit
codes, on their own and while serve runs, and the password prompt at a
terminal."""
import os
import shutil
import sqlite3
import stat
import subprocess
import tempfile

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
                b"<oneliner><text>caf\x82</text></oneliner>\n"
                b"<oneliner><text>down|CRthe wall</text></oneliner>\n"
                b"<oneliner><text>&#x202E;reversed</text></oneliner>\n</oneliners>\n")
    code, out, err = run(db, "import", path)
    assert code == 0
    assert out == "imported 2 one-liners from %s (4 skipped)\n" % path
    assert "the one-liner is empty" in err and "longer than 80" in err
    assert "the pipe code for a line end (|CR)" in err
    assert "invisible format or bidirectional control" in err
    texts = [line.split()[-1] for line in run(db, "list")[1].splitlines()[1:]]
    assert texts == ["caf\u00e9", "fine"]


def test_help_and_version(db):
    code, out, _ = run(db, "--help")
    assert code == 0
    for word in ("serve", "account add", "account disable", "list [--all]", "remove ID",
                 "import FILE", "--listen", "--max-entries", "--trusted-proxy",
                 "--max-connections-per-address", "--db", "Exit status"):
        assert word in out, word
    code, version, err = run(db, "--version")
    assert code == 0 and version.startswith("quipwal-hub ") and err == ""
    # Each command's own usage, on standard output with status 0; its version too.
    for args, has, lacks in ((["account", "--help"], "account passwd NAME", "--listen"),
                             (["account", "add", "--help"], "account add NAME", "account list"),
                             (["serve", "--help"], "--trusted-proxy", "account add"),
                             (["help", "list"], "list [--all]", "serve"),
                             (["import", "-h"], "import FILE", "remove ID"),
                             (["remove", "--help"], "remove ID", "import FILE")):
        code, out, err = run(db, *args)
        assert (code, err) == (0, ""), args
        assert out.startswith("usage: quipwal-hub") and has in out and lacks not in out, (args, out)
        assert run(db, *(args[:-1] + ["--version"]))[:2] == (0, version), args
    assert not os.path.exists(db)  # asking for help touches no database
    code, out, err = run(db, "frobnicate", "--help")
    assert code == 2 and out == "" and "unknown command" in err


def test_a_new_database_is_the_owners_alone(workdir):
    """Made by account add under umask 022, the database and its WAL and
    shared-memory files are 0600: the password hashes are in them."""
    db = os.path.join(workdir, "fresh.sqlite")
    r = subprocess.run(["sh", "-c", 'umask 022; exec "$0" --db "$1" account add bbs1',
                        hub_env.HUB_BINARY, db], input=b"pw1\n", capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert stat.S_IMODE(os.stat(db).st_mode) == 0o600
    hub = hub_env.Hub(db)
    try:
        assert hub.post(hub_env.form("x", "a", "b"), "bbs1", "pw1")[0] == 201
        for suffix in ("-wal", "-shm"):
            assert stat.S_IMODE(os.stat(db + suffix).st_mode) == 0o600, suffix
    finally:
        hub.close()


def as_another_user():
    """A command prefix that runs as nobody when the tests run as root (root
    may write any file, so a read-only database must be someone else's)."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def test_serve_refuses_a_database_it_cannot_write(hub_db):
    # A directory of its own that nobody may enter (the test run's may not be).
    top = tempfile.mkdtemp(prefix="quipwal-hub-ro-", dir="/tmp")
    try:
        os.chmod(top, 0o755)
        db = os.path.join(top, "hub.sqlite")
        shutil.copy(hub_db, db)
        prefix = as_another_user()
        os.chmod(db, 0o644 if prefix else 0o444)  # root's and readable, or read-only
        serve = [hub_env.HUB_BINARY, "serve", "--listen", "127.0.0.1:0"]
        r = subprocess.run(prefix + serve + ["--db", db], capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        assert r.returncode == 3, r.stderr
        assert b"cannot write the database " + db.encode() in r.stderr, r.stderr
        # A directory that refuses the WAL file: the same.
        other = os.path.join(top, "ro")
        os.mkdir(other)
        copy = os.path.join(other, "hub.sqlite")
        shutil.copy(hub_db, copy)
        os.chmod(copy, 0o666)
        os.chmod(other, 0o555)
        r = subprocess.run(prefix + serve + ["--db", copy], capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        assert r.returncode == 3, r.stderr
        assert b"cannot write in the database's directory " + other.encode() in r.stderr, r.stderr
    finally:
        os.chmod(top, 0o700)
        for d, _, _ in os.walk(top):
            os.chmod(d, 0o700)
        shutil.rmtree(top)


def test_serve_reads_its_settings_file(hub_db, start_hub, workdir):
    """serve --config: the file's settings are serve's, the command line's
    win over them; a file that cannot be read, or a bad line in it, stops
    the start with status 2, naming the file (and the line)."""
    conf = os.path.join(workdir, "hub.conf")
    with open(conf, "w") as f:
        f.write("# a small network's wall\nmax-entries 2\nlisten 127.0.0.1:1\n")
    hub = start_hub("--config", conf)  # and --listen 127.0.0.1:0 on the command line
    assert hub.port != 1
    for text in ("one", "two", "three"):
        assert hub.post(hub_env.form(text, "Sam", "Harbour"), "bbs1", "pw1")[0] == 201
    status, _, body = hub.get()
    assert status == 200 and body.count(b"<oneliner>") == 2, body

    missing = os.path.join(workdir, "missing.conf")
    code, _, err = run(hub_db, "serve", "--config", missing)
    assert code == 2 and "cannot read " + missing in err, err
    with open(conf, "w") as f:
        f.write("listen 127.0.0.1:0\n\nmax-entries many\n")
    code, _, err = run(hub_db, "serve", "--config", conf)
    assert code == 2 and conf + " line 3: --max-entries wants a number" in err, err


@pytest.mark.skipif(os.geteuid() != 0, reason="root's commands for another user's hub need root")
def test_root_sets_up_a_hub_that_its_user_serves():
    """Root's commands on a database in a directory of the service's user
    (nobody here) leave the database and its WAL and shared-memory files
    that user's, 0600: the hub serving as that user takes an account root
    added before its start and one added while it runs."""
    top = tempfile.mkdtemp(prefix="quipwal-hub-owner-", dir="/tmp")
    try:
        os.chmod(top, 0o755)
        state = os.path.join(top, "state")
        os.mkdir(state, 0o700)
        os.chown(state, 65534, 65534)
        db = os.path.join(state, "hub.sqlite")
        hub_env.add_account(db, "bbs1", "pw1")
        hub = hub_env.Hub(db, uid=65534)
        try:
            hub_env.add_account(db, "bbs2", "pw2")
            for user, password in (("bbs1", "pw1"), ("bbs2", "pw2")):
                status, _, body = hub.post(hub_env.form("hi from " + user, "Sam", "Harbour"),
                                           user, password)
                assert status == 201, body
            files = sorted(os.listdir(state))
            assert files == ["hub.sqlite", "hub.sqlite-shm", "hub.sqlite-wal"], files
            for name in files:
                st = os.stat(os.path.join(state, name))
                assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (65534, 65534, 0o600), \
                    name
        finally:
            hub.close()
    finally:
        shutil.rmtree(top)


def test_read_commands_make_no_database_of_an_empty_file(workdir):
    empty = os.path.join(workdir, "empty.sqlite")
    open(empty, "wb").close()
    for args in (["list"], ["account", "list"], ["remove", "1"], ["account", "disable", "x"]):
        code, out, err = run(empty, *args)
        assert (code, out) == (3, "") and "is not a quipwal-hub database" in err, (args, err)
    assert os.path.getsize(empty) == 0
    assert sorted(os.listdir(workdir)) == ["empty.sqlite"]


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

"""`quipwal-door init`, the installed command, as a new sysop meets it: a
node made from options (quipwal.cfg's bytes, the modes whatever the umask,
the empty list), from questions answered on a real terminal (tmux), the
refusals (a quipwal.cfg there already without --force, a symbolic link at
its name, values the door would not read back as given, a password on the
command line, values missing with no terminal to ask on), and root making
the node for the BBS's user.

The node belongs to the BBS's user: nobody (without root's powers) when
the tests run as root, else the user running them."""
import os
import re
import shlex
import stat
import subprocess

import pytest

from door_env import wait_for

SERVICE = "hub.example.org:8080"
EMPTY_LIST = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<oneliners>\r\n'
              b"</oneliners>\r\n")
# Every option, and the nine lines they make: lines 1 to 4 and the names are
# trimmed, the drop file is put in capitals, the password is kept as it is.
PASSWORD = " pass word "
OPTIONS = ["--bbs-name=  Caf\u00e9 BBS ", "--sysop", "Sam Sysop", "--drop-file", "door32.sys",
           "--service-host", SERVICE, "--user", "sam", "--wall-name", "The Caf\u00e9 ",
           "--list-file", "wall.xml", "--post-script", "post.sh"]
CFG = ("Caf\u00e9 BBS\r\nSam Sysop\r\nDOOR32.SYS\r\n0\r\nwall.xml\r\npost.sh\r\nsam\r\n%s\r\n"
       "The Caf\u00e9\r\n" % PASSWORD).encode()
# The options without the service's host, for a test that names the service
# its own way.
NO_SERVICE = [o for o in OPTIONS if o not in ("--service-host", SERVICE)]
ENV = {"PATH": "/usr/bin:/bin"}


def init(user, prefix, args, input=b"", umask=None, as_root=False, env=None):
    """The installed quipwal-door init, as the BBS's user (or as root),
    with standard input a pipe holding input and env added to its
    environment."""
    argv = [os.path.join(prefix, "bin", "quipwal-door"), "init"] + list(args)
    if umask is not None:
        argv = ["sh", "-c", 'umask %s && exec "$@"' % umask, "sh"] + argv
    if not as_root:
        argv = user.argv(argv)
    return subprocess.run(argv, input=input, capture_output=True, timeout=30,
                          env=dict(ENV, **(env or {})), cwd=user.home)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def password_file(user, text):
    path = os.path.join(user.home, "password")
    with open(path, "w") as f:
        f.write(text)
    os.chown(path, user.uid, -1)
    return path


@pytest.mark.parametrize("source", ["file", "standard input"])
def test_every_option_makes_the_node(bbs_user, installed_prefix, source):
    """A loose umask (000) changes nothing: the directory is 0700 and its
    files 0600 from the start; the password comes from a file's first line
    (its CR LF end dropped) or from standard input."""
    node = os.path.join(bbs_user.home, "node1")
    if source == "file":
        args = OPTIONS + ["--password-file", password_file(bbs_user, PASSWORD + "\r\nmore\n"),
                          node]
        r = init(bbs_user, installed_prefix, args, umask="000")
    else:
        r = init(bbs_user, installed_prefix, OPTIONS + [node], umask="000",
                 input=(PASSWORD + "\n").encode())
    assert (r.returncode, r.stderr) == (0, b""), r
    assert read(os.path.join(node, "quipwal.cfg")) == CFG
    assert read(os.path.join(node, "wall.xml")) == EMPTY_LIST
    assert sorted(os.listdir(node)) == ["quipwal.cfg", "wall.xml"], "a temporary was left"
    assert (mode(node), mode(os.path.join(node, "quipwal.cfg")),
            mode(os.path.join(node, "wall.xml"))) == (0o700, 0o600, 0o600)
    assert {os.lstat(os.path.join(node, n)).st_uid for n in ("", "quipwal.cfg", "wall.xml")} \
        == {bbs_user.uid}
    assert PASSWORD.encode() not in r.stdout, "the password was shown"


def test_the_questions_on_a_terminal(bbs_user, installed_prefix, tmux, scratch):
    """What no option gives is asked, with its default in brackets (Enter
    takes it: the service host from the environment, the drop file, the
    BBS's name for the wall); a wrong answer is said and asked again; the
    password is asked twice, without echo."""
    node = os.path.join(bbs_user.home, "node2")
    out = os.path.join(scratch, "entries")
    command = " ".join(bbs_user.argv(["env", "QUIPWAL_SERVICE_HOST=" + SERVICE, os.path.join(
        installed_prefix, "bin", "quipwal-door"), "init", node])) + " >%s; echo INIT-DONE $?" % out
    pane = tmux(command, scratch, width=120)
    answers = [("Your BBS's name:", "The Shack"),
               ("The sysop's full name:", "Sam Sysop"),
               ("(LOCAL, DOOR.SYS, DORINFO.DEF or DOOR32.SYS) [DOOR32.SYS]:", ""),
               ("(your network's hub) [%s]:" % SERVICE, ""),
               ("Your user name at the one-liner service:", "sam:x"),
               ("Not taken: a user name cannot hold a colon.", "sam"),
               ("Its password:", "secret1"), ("The same again:", "secret2"),
               ("The two differ; once more.", None),
               ("Its password:", "s3cret"), ("The same again:", "s3cret"),
               ("Your BBS's name on the wall [The Shack]:", "")]
    seen = 0
    for prompt, answer in answers:
        # Each prompt is waited for after the ones before it on the pane.
        def shown():
            rows = pane.capture()
            return any(prompt in row for row in rows[seen:])
        assert wait_for(shown, 10), "no %r:\n%s" % (prompt, "\n".join(pane.capture()))
        seen = max(i for i, row in enumerate(pane.capture()) if prompt in row)
        if answer is not None:
            pane.send_literal(answer)
            pane.send("Enter")
            seen += 1
    assert pane.wait_text("INIT-DONE 0", 10), "\n".join(pane.capture())
    assert not pane.shows("secret") and not pane.shows("s3cret"), "the password was echoed"
    assert read(os.path.join(node, "quipwal.cfg")) == (
        b"The Shack\r\nSam Sysop\r\nDOOR32.SYS\r\n0\r\noneliners.xml\r\npostquip.sh\r\nsam\r\n"
        b"s3cret\r\nThe Shack\r\n")
    assert "QUIPWAL_SERVICE_HOST=%s" % SERVICE in read(out).decode()


def made(user, prefix, node, *extra):
    """A node made with every option (the password from standard input)."""
    r = init(user, prefix, OPTIONS + list(extra) + [node], input=PASSWORD.encode())
    assert r.returncode == 0, r
    return r


def test_a_quipwal_cfg_there_is_replaced_only_with_force(bbs_user, installed_prefix):
    node = os.path.join(bbs_user.home, "node1")
    made(bbs_user, installed_prefix, node)
    listed = os.path.join(node, "wall.xml")
    with open(listed, "ab") as f:
        f.write(b"<!-- the wall, downloaded -->\r\n")
    kept = read(listed)
    r = init(bbs_user, installed_prefix, ["--user", "other"] + OPTIONS + [node],
             input=b"new password\n")
    assert r.returncode == 1 and b"is there already: init never replaces it without --force" \
        in r.stderr and not r.stdout, r
    assert read(os.path.join(node, "quipwal.cfg")) == CFG
    r = init(bbs_user, installed_prefix, OPTIONS + ["--user", "other", "--force", node],
             input=b"new password\n")
    assert r.returncode == 0, r
    assert read(os.path.join(node, "quipwal.cfg")) == CFG.replace(
        b"\r\nsam\r\n%s\r\n" % PASSWORD.encode(), b"\r\nother\r\nnew password\r\n")
    assert mode(os.path.join(node, "quipwal.cfg")) == 0o600
    assert read(listed) == kept, "the list was replaced"
    assert b"wall.xml, which was there already and is kept" in r.stdout, r.stdout


def test_entries_are_printed_again_for_a_node_made_before(bbs_user, installed_prefix):
    """--entries reads the drop file and the list from quipwal.cfg and prints
    what init printed, changing nothing; without a terminal the service's
    host must be given (it is in no file of the node)."""
    node = os.path.join(bbs_user.home, "node1")
    first = made(bbs_user, installed_prefix, node).stdout
    before = {n: read(os.path.join(node, n)) for n in os.listdir(node)}
    r = init(bbs_user, installed_prefix, ["--entries", "--service-host", SERVICE, node])
    assert (r.returncode, r.stderr) == (0, b""), r
    after_the_list = first.index(b"\n\nA call of your own first")
    assert r.stdout.endswith(first[after_the_list:]), r.stdout
    assert b"and the list wall.xml." in r.stdout, r.stdout
    assert {n: read(os.path.join(node, n)) for n in os.listdir(node)} == before
    r = init(bbs_user, installed_prefix, ["--entries", "--user", "x", node])
    assert r.returncode == 2 and b"--entries takes --service-host, --service-url and --owner only" in r.stderr


@pytest.mark.parametrize("force", [False, True], ids=["", "--force"])
def test_a_symbolic_link_at_quipwal_cfg_is_refused(bbs_user, installed_prefix, force):
    node = os.path.join(bbs_user.home, "node1")
    os.mkdir(node, 0o700)
    target = os.path.join(bbs_user.home, "elsewhere")
    with open(target, "wb") as f:
        f.write(b"not to be touched\n")
    os.symlink(target, os.path.join(node, "quipwal.cfg"))
    if bbs_user.root:
        for path in (node, target, os.path.join(node, "quipwal.cfg")):
            os.lchown(path, bbs_user.uid, bbs_user.uid)
    r = init(bbs_user, installed_prefix, OPTIONS + ["--force"] * force + [node],
             input=PASSWORD.encode())
    assert r.returncode == 1 and b"quipwal.cfg is a symbolic link: init writes no file through " \
        b"one" in r.stderr, r
    assert read(target) == b"not to be touched\n"
    assert os.listdir(node) == ["quipwal.cfg"] and os.path.islink(os.path.join(node, "quipwal.cfg"))


@pytest.mark.parametrize("args, said", [
    ([], "no node directory given"), (["a", "b"], "one node directory only"),
    (["--frob", "a"], "unknown option --frob"), (["--force=yes", "a"], "--force takes no value"),
    (["a", "--user"], "--user needs a value"),
    (["--service-host", "h", "--service-url", "https://h/x", "a"],
     "--service-host and --service-url name the same service: give one of them"),
    (["--entries", "--service-url=https://h/x", "--service-host=h", "a"],
     "--service-host and --service-url name the same service: give one of them")], ids=lambda x: x if isinstance(x, str) else None)
def test_a_command_line_init_cannot_run(bbs_user, installed_prefix, args, said):
    r = init(bbs_user, installed_prefix, args)
    assert r.returncode == 2 and not r.stdout, r
    assert r.stderr.startswith(("quipwal-door: init: %s\nusage: quipwal-door init [OPTION...] "
                                "NODEDIR\n" % said).encode()), r.stderr
    assert os.listdir(bbs_user.home) == []


# A value init refuses (exit 2), and what it says.
BAD_VALUES = {
    "a line break": (["--bbs-name", "Two\nlines"], "--bbs-name: it holds a line break"),
    "an escape": (["--sysop", "Sam\x1b[2JSysop"], "--sysop: it holds a line break or another "
                                                  "control character"),
    "no drop file": (["--drop-file", "DOOR"], "--drop-file: it must be LOCAL, DOOR.SYS, "
                                              "DORINFO.DEF or DOOR32.SYS"),
    "a colon": (["--user", "sam:x"], "--user: a user name cannot hold a colon"),
    "no host": (["--service-host", "hub example"], "--service-host: it is no host[:port]"),
    "no port": (["--service-host", "hub:70000"], "--service-host: it is no host[:port]"),
    "a URL as the host": (["--service-host", "https://hub/api/quipwall.xml"],
                          "--service-host: it is a URL, not a host[:port]: give it with "
                          "--service-url"),
    "a query": (["--service-url", "https://hub/api/quipwall.xml?page=1&x=2"],
                "--service-url: it is no service URL (http:// or https://"),
    "a percent sign": (["--service-url", "https://hub/api/quip%20wall.xml"],
                       "--service-url: it is no service URL"),
    "a blank and a quote": (["--service-url", "https://hub/it's here"],
                            "--service-url: it is no service URL"),
    "a user in the URL": (["--service-url", "https://sam@hub/api/quipwall.xml"],
                          "--service-url: it is no service URL"),
    "no http": (["--service-url", "ftp://hub/api/quipwall.xml"],
                "--service-url: it is no service URL"),
    "no path": (["--service-url", "https://hub"], "--service-url: it is no service URL"),
    "an escape in the URL": (["--service-url", "https://hub/\x1b[2J"],
                             "--service-url: it holds a line break or another control"),
    "a path": (["--list-file", "../oneliners.xml"], "--list-file: it must be a plain file name"),
    "the node's own": (["--list-file", "QUIPWAL.CFG"], "--list-file: the node keeps another "
                                                       "file under that name"),
    "a batch file": (["--post-script", "POSTQUIP.BAT"], "--post-script: a batch file is the "
                                                        "DOS form"),
    "too long": (["--wall-name", "x" * 256], "--wall-name: it is longer than the 255 bytes"),
    "the same name": (["--post-script", "wall.xml"], "the list file and the post script cannot "
                                                     "both be wall.xml"),
    "a password": (["--password", "hunter2"], "--password: a password on the command line can "
                                              "be read by every user"),
    "a blank in the path": (["--", "my node"], "holds a character that a host's entry cannot "
                                               "carry"),
}


@pytest.mark.parametrize("case", sorted(BAD_VALUES))
def test_a_value_the_door_cannot_take_is_refused(bbs_user, installed_prefix, case):
    args, said = BAD_VALUES[case]
    if args[0] != "--":
        args = args + [os.path.join(bbs_user.home, "node1")]
    options = NO_SERVICE if args[0] == "--service-url" else OPTIONS
    r = init(bbs_user, installed_prefix, options + args, input=PASSWORD.encode())
    assert r.returncode == 2 and said.encode() in r.stderr and not r.stdout, r
    assert b"\x1b" not in r.stderr, "a control character reached the terminal"
    assert os.listdir(bbs_user.home) == [], "something was made"


# What init says without a terminal to ask on (exit 2), and when the
# password file's first line cannot be a password (exit 1).
MISSING = {
    "no terminal": ([], b"", 2, "not given: --bbs-name, --user (standard input is no terminal "
                                "to ask on)"),
    "--yes": (["--yes"], b"", 2, "not given: --bbs-name, --user (with --yes nothing is asked)"),
    "no password": (["--bbs-name", "B", "--user", "u"], b"", 2,
                    "no password: give --password-file FILE, or the password on standard input"),
    "a CR in the password": (["--bbs-name", "B", "--user", "u", "--password-file", "pw"], b"", 1,
                             "it holds a line break or another control character"),
}


@pytest.mark.parametrize("case", sorted(MISSING))
def test_what_is_missing_without_a_terminal_is_named(bbs_user, installed_prefix, case):
    args, stdin, code, said = MISSING[case]
    if "pw" in args:
        args[args.index("pw")] = password_file(bbs_user, "pass\rword\n")
    r = init(bbs_user, installed_prefix, ["--sysop", "Sam"] + args +
             [os.path.join(bbs_user.home, "node1")], input=stdin)
    assert r.returncode == code and said.encode() in r.stderr and not r.stdout, r
    assert not os.path.exists(os.path.join(bbs_user.home, "node1"))


@pytest.fixture
def as_root(bbs_user):
    if not bbs_user.root:
        pytest.skip("needs root")
    return bbs_user


def test_root_makes_the_node_for_the_bbs_user(as_root, installed_prefix, scratch):
    """Below a directory of root's own, root makes the missing directories
    (0755 whatever its umask, so the user can pass them) and the node, which
    it gives to the user; the user writes the files. Without --owner root is
    told what to do, and makes nothing."""
    srv = os.path.join(scratch, "srv")
    os.mkdir(srv, 0o755)
    node = os.path.join(srv, "quipwal", "node1")
    r = init(as_root, installed_prefix, OPTIONS + [node], input=PASSWORD.encode(),
             as_root=True)
    assert r.returncode == 2 and b"--owner USER" in r.stderr and not os.listdir(srv), r
    r = init(as_root, installed_prefix, OPTIONS + ["--owner", as_root.name, node],
             input=PASSWORD.encode(), umask="077", as_root=True)
    assert (r.returncode, r.stderr) == (0, b""), r
    home = os.path.dirname(node)
    assert (os.stat(home).st_uid, mode(home)) == (0, 0o755)
    assert read(os.path.join(node, "quipwal.cfg")) == CFG
    for path in (node, os.path.join(node, "quipwal.cfg"), os.path.join(node, "wall.xml")):
        assert os.lstat(path).st_uid == as_root.uid, path
    assert (mode(node), mode(os.path.join(node, "quipwal.cfg"))) == (0o700, 0o600)
    assert ("sudo -u %s env QUIPWAL_HOME=%s " % (as_root.name, home)).encode() in r.stdout


def test_root_takes_an_existing_node_directory_s_owner(as_root, installed_prefix):
    """An existing node directory names its owner; one of root's own with
    --owner of another user is refused (root would not hand it over)."""
    node = os.path.join(as_root.home, "node3")
    os.mkdir(node, 0o750)
    os.chown(node, as_root.uid, as_root.uid)
    r = init(as_root, installed_prefix, OPTIONS + [node], input=PASSWORD.encode(), as_root=True)
    assert r.returncode == 0, r
    assert b"warning: %s has mode 0750: other users may look into it" % node.encode() in r.stderr
    assert os.lstat(os.path.join(node, "quipwal.cfg")).st_uid == as_root.uid
    os.chown(node, 0, 0)
    r = init(as_root, installed_prefix, OPTIONS + ["--owner", as_root.name, "--force", node],
             input=PASSWORD.encode(), as_root=True)
    assert r.returncode == 1 and ("belongs to user root, not to %s" % as_root.name).encode() \
        in r.stderr, r


URL = "https://hub.example.org:8443/api/quipwall.xml"


def service_settings(printed):
    """The service's settings the entries carry, as NAME=value strings."""
    return sorted(set(re.findall(r"QUIPWAL_SERVICE_(?:HOST|URL)[=:] ?\"?[^\s'\"]+",
                                 printed.decode())))


@pytest.mark.parametrize("how, args, env", [
    ("--service-url", ["--service-url", URL], {}),
    ("the environment's", [], {"QUIPWAL_SERVICE_URL": URL}),
    ("the environment's, beside a host", [],
     {"QUIPWAL_SERVICE_URL": URL, "QUIPWAL_SERVICE_HOST": "other.example.org"}),
], ids=lambda x: x if isinstance(x, str) else "")
def test_a_service_url_goes_into_the_entries_in_place_of_the_host(bbs_user, installed_prefix,
                                                                  how, args, env):
    """The URL, given or the environment's default, is in every entry (the
    ENiGMA entry's env as NAME: "value"), and no service host is; --entries
    prints it again from an option or the environment."""
    node = os.path.join(bbs_user.home, "node1")
    r = init(bbs_user, installed_prefix, NO_SERVICE + args + [node], input=PASSWORD.encode(),
             env=env)
    assert (r.returncode, r.stderr) == (0, b""), r
    assert service_settings(r.stdout) == ["QUIPWAL_SERVICE_URL: \"" + URL,
                                          "QUIPWAL_SERVICE_URL=" + URL], r.stdout.decode()
    assert r.stdout.count(b"QUIPWAL_SERVICE_URL=") == 7, r.stdout.decode()
    again = init(bbs_user, installed_prefix, ["--entries"] + args + [node], env=env)
    assert (again.returncode, again.stderr) == (0, b""), again
    assert again.stdout == r.stdout.replace(b", empty until the first call downloads the wall",
                                            b"")


def test_a_service_url_the_door_script_would_refuse_is_no_default(bbs_user, installed_prefix):
    """A bad URL in the environment is said, never passed over for the host."""
    made(bbs_user, installed_prefix, os.path.join(bbs_user.home, "node1"))
    for args in (NO_SERVICE + [os.path.join(bbs_user.home, "node2")],
                 ["--entries", os.path.join(bbs_user.home, "node1")]):
        r = init(bbs_user, installed_prefix, args, input=PASSWORD.encode(),
                 env={"QUIPWAL_SERVICE_URL": "https://hub/x?y"})
        assert r.returncode == 2 and not r.stdout, r
        assert b"QUIPWAL_SERVICE_URL in the environment: it is no service URL" in r.stderr, r
    assert os.listdir(bbs_user.home) == ["node1"]


def test_the_service_url_asked_on_a_terminal(bbs_user, installed_prefix, tmux, scratch):
    """With a URL in the environment, the terminal's question is for the URL,
    with it in brackets; a host given there is refused and asked again."""
    node = os.path.join(bbs_user.home, "node1")
    out = os.path.join(scratch, "entries")
    argv = bbs_user.argv(["env", "QUIPWAL_SERVICE_URL=" + URL, os.path.join(
        installed_prefix, "bin", "quipwal-door"), "init"] + NO_SERVICE +
        ["--password-file", password_file(bbs_user, PASSWORD), node])
    pane = tmux(" ".join(shlex.quote(a) for a in argv) + " >%s; echo INIT-DONE $?" % out,
                scratch, width=160)
    question = "The one-liner service's URL (your network's hub, http:// or https://) [%s]:" % URL
    assert pane.wait_text(question, 10), "\n".join(pane.capture())
    pane.send_literal("hub.example.org")
    pane.send("Enter")
    assert pane.wait_text("Not taken: it is no service URL", 10), "\n".join(pane.capture())
    pane.send("Enter")
    assert pane.wait_text("INIT-DONE 0", 10), "\n".join(pane.capture())
    assert service_settings(read(out)) == ["QUIPWAL_SERVICE_URL: \"" + URL,
                                           "QUIPWAL_SERVICE_URL=" + URL]

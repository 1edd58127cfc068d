"""A one-liner posted from the sysop's own keyboard (/L) in tmux, on a copy
of the sample data as scripts/demo runs it: Enter at the name prompt logs on
as the sysop, and the post script appears next to the sample files, posting
what was typed."""
import os
import shlex
import shutil
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
# The sample configuration's sysop and service BBS name (lines 2 and 9).
SYSOP = "Sam Sysop"
SERVICE_BBS = "Quipwal Test BBS"
TEXT = "local & \"loud\" 5% |10green $x"
failures = []
nodes = []  # removed at the end


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def local_post():
    node = door_env.make_node()
    nodes.append(node)
    with door_env.Tmux("%s /L; echo EXIT=$?; sleep 30" % shlex.quote(BINARY), node) as tmux:
        if not check(tmux.wait_text("Enter your name", 15),
                     "no name prompt: %r" % tmux.capture()):
            return
        tmux.send("Enter")
        if not check(door_env.wait_for(lambda: "dd Oneliner" in tmux.capture()[22], 15),
                     "no menu on row 23: %r" % tmux.capture()):
            return
        tmux.send_literal("a")
        if not check(tmux.wait_text("Say what?"), "no prompt: %r" % tmux.capture()):
            return
        tmux.send_literal(TEXT)
        check(tmux.wait_text(TEXT), "the typed text is not shown: %r" % tmux.capture())
        tmux.send("Enter")
        check(tmux.wait_text("local & \"loud\" 5% green $x [" + SYSOP + "] - "),
              "no preview: %r" % tmux.capture())
        tmux.send_literal("y")
        tmux.send("Enter")
        check(door_env.wait_for(lambda: any("EXIT=" in r for r in tmux.capture()), 15)
              and any("EXIT=0" in r for r in tmux.capture()),
              "exit after the post: %r" % tmux.capture())

    names = sorted(os.listdir(node))
    check(names == ["oneliners.xml", "postquip.sh", "quipwal.cfg"],
          "files next to the sample data: %r" % names)
    path = os.path.join(node, "postquip.sh")
    if not check(os.path.exists(path), "no post script"):
        return
    mode = stat.S_IMODE(os.stat(path).st_mode)
    check(mode == 0o600, "post script mode %o" % mode)
    code, errors, got = door_env.run_post_script(node)
    check(code == 0, "the post script failed: %r" % errors)
    if not check(got is not None, "the post script did not run curl"):
        return
    fields = door_env.posted_fields(got)
    check(fields == [("oneliner", TEXT), ("alias", SYSOP), ("bbsname", SERVICE_BBS)],
          "form fields %r (curl given %r)" % (fields, got["argv"]))


def main():
    try:
        local_post()
    except Exception as e:  # report what went wrong with the other checks
        failures.append("local_post: %r" % e)
    for node in nodes:
        shutil.rmtree(node, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("1 passed, 0 failed")


main()

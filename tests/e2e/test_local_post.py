"""A one-liner posted from the sysop's own keyboard (/L) in tmux, on a copy
of the sample data as scripts/demo runs it: Enter at the name prompt logs on
as the sysop, and the post script appears next to the sample files, posting
what was typed."""
import os
import shlex

from door_env import EDITOR_PROMPT, MENU_PROMPT, NAME_PROMPT, files_in, posted_fields, wait_for

# The sample configuration's sysop and service BBS name (lines 2 and 9).
SYSOP = "Sam Sysop"
SERVICE_BBS = "Quipwal Test BBS"
TEXT = "local & \"loud\" 5% |10green $x"


def test_local_post(binary, node, tmux, recording_curl):
    t = tmux("%s /L; echo EXIT=$?; sleep 30" % shlex.quote(binary), node)
    assert t.wait_text(NAME_PROMPT, 15), "no name prompt"
    t.send("Enter")
    assert wait_for(lambda: MENU_PROMPT in t.capture()[22], 15), "no menu on row 23"
    t.send_literal("a")
    assert t.wait_text(EDITOR_PROMPT), "no prompt"
    t.send_literal(TEXT)
    assert t.wait_text(TEXT), "the typed text is not shown"
    t.send("Enter")
    assert t.wait_text("local & \"loud\" 5% green $x [" + SYSOP + "] - "), "no preview"
    t.send_literal("y")
    t.send("Enter")
    assert wait_for(lambda: any("EXIT=" in r for r in t.capture()), 15) \
        and any("EXIT=0" in r for r in t.capture()), "exit after the post"

    names = files_in(node)
    assert names == ["oneliners.xml", "postquip.sh", "quipwal.cfg"], \
        "files next to the sample data: %r" % names
    got = recording_curl.post_from(node)
    fields = posted_fields(got)
    assert fields == [("oneliner", TEXT), ("alias", SYSOP), ("bbsname", SERVICE_BBS)], \
        "form fields %r (curl given %r)" % (fields, got["argv"])

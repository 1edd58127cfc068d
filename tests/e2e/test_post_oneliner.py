"""A caller adds a one-liner through the real binary, and the post script the
door leaves behind is run with a stand-in curl that records what it was given:
the form fields must decode to exactly what was typed, the caller's name cut
to 15 characters and the service's BBS name; the caller reads that the
one-liner is on its way before the door ends.

Over standard input/output (/S) on a socketpair, the caller's screen read
through a terminal emulator (pyte); through a real telnet client in tmux,
Enter sent both as CR NUL and as CR LF; and a "no" that writes nothing and
leads back to the menu."""
import os
import re

import pytest

from door_env import EDITOR_PROMPT, MENU_PROMPT, decode_form

BBS_NAME = "Front Door BBS"        # configuration line 1: shown in the preview
SERVICE_BBS = "Wall & Co 100% \"Q\""  # configuration line 9: sent to the service
SERVICE_USER = "wall-user"
SERVICE_PASSWORD = "pa ss'\"$word\\"
# Quotes, shell and batch specials, a pipe code: all must arrive as typed.
NASTY_TEXT = "\"hi\" & 50% $HOME `id` |12red 'x' ^<>=;\\"
LONG_NAME = "Bart & \"Q\" O'Hara-Smith"
ON_ITS_WAY = "Thanks! Your one-liner is on its way to the wall."


def post_node(nodes, caller_name=LONG_NAME, drop="DOOR.SYS"):
    return nodes.remote(drop=drop, name=caller_name, bbs=BBS_NAME, user=SERVICE_USER,
                        password=SERVICE_PASSWORD, service_bbs=SERVICE_BBS)


def without_pipe_codes(text):
    out, i = "", 0
    while i < len(text):
        if text[i] == "|" and text[i + 1:i + 3].isdigit() and len(text[i + 1:i + 3]) == 2:
            i += 3
        else:
            out += text[i]
            i += 1
    return out


def check_post(curl, node, text, alias):
    """The script's mode, and what the service would be sent when it runs."""
    got = curl.post_from(node)
    argv = got["argv"]
    assert "-d" in argv[:-1], "no form data in curl's arguments: %r" % argv
    form = argv[argv.index("-d") + 1]
    assert all((c.isascii() and c.isalnum()) or c in "-._~%=&" for c in form), \
        "form data not fully encoded: %r" % form
    fields = decode_form(form)
    assert fields == [("oneliner", text), ("alias", alias), ("bbsname", SERVICE_BBS)], \
        "form fields %r" % fields
    assert argv[-1].startswith("http://") and argv[-1].endswith("/api/quipwall.xml"), \
        "endpoint %r" % argv[-1]
    assert SERVICE_PASSWORD not in " ".join(argv), "the password is on curl's command line"
    # The credentials come in on curl's configuration, quoted for it.
    quoted = SERVICE_USER + ":" + SERVICE_PASSWORD
    quoted = quoted.replace("\\", "\\\\").replace("\"", "\\\"")
    # And the post's key, a random 128-bit value, as a header.
    assert re.fullmatch(r'user = "%s"\nheader = "Idempotency-Key: [0-9a-f]{32}"\n' % re.escape(quoted),
                        got["stdin"]), "curl's configuration %r" % got["stdin"]


def test_post_over_socket(nodes, calls, recording_curl):
    node = post_node(nodes)
    d, line = calls.stdio(node, screen=True)
    assert line.wait_until(lambda: MENU_PROMPT in line.row(23)), "no menu: %r" % line.display
    line.send(b"a")
    assert line.wait_until(lambda: line.shows(EDITOR_PROMPT)), "no prompt: %r" % line.display
    line.send(NASTY_TEXT)
    assert line.wait_until(lambda: line.shows(NASTY_TEXT)), \
        "the typed text is not echoed: %r" % line.display
    line.send(b"\r")
    alias = LONG_NAME[:15]
    preview = "%s [%s] - %s" % (without_pipe_codes(NASTY_TEXT), alias, BBS_NAME)
    assert line.wait_until(lambda: line.shows(preview) and line.shows("Add this?")), \
        "no preview %r: %r" % (preview, line.display)
    # The typed pipe code colours the rest of the text light red.
    cell = line.cell_at(preview, preview.index("red '"))
    assert (cell.fg, cell.bold) == ("red", True), \
        "the pipe code in the preview: %r" % ((cell.fg, cell.bold),)
    line.send(b"y")
    line.send(b"\r")
    line.drain(10)
    code = d.wait(10)
    assert code == 0, "exit code after the post: %r" % code
    # The caller is told, below the question, in the door's colours.
    rows = [r.rstrip() for r in line.display]
    question = next(i for i, r in enumerate(rows) if r.startswith("Add this?"))
    assert rows[question + 1] == ON_ITS_WAY, "after the question: %r" % rows
    assert line.cell_at("Thanks!").fg == "cyan" and line.cell_at("Your one").fg == "white", \
        "the line's colours"
    check_post(recording_curl, node, NASTY_TEXT, alias)


def test_decline_over_socket(nodes, calls):
    node = post_node(nodes, caller_name="Nora")
    d, line = calls.stdio(node, screen=True)
    assert line.wait_until(lambda: MENU_PROMPT in line.row(23)), "no menu: %r" % line.display
    line.send(b"a")
    line.wait_until(lambda: line.shows(EDITOR_PROMPT))
    line.send(b"not today\r")
    assert line.wait_until(lambda: line.shows("not today [Nora] - " + BBS_NAME)), \
        "no preview: %r" % line.display
    line.send(b"n\r")
    mark = len(line.received)
    # Credits and the progress bar, then the menu again from the banner on.
    back = line.wait_until(lambda: b"Thanks for calling!" in line.received[mark:]
                           and b"one-liner wall" in line.received[mark:]
                           and MENU_PROMPT in line.row(23), 15)
    assert back, "the menu did not come back: %r" % line.display
    after = line.received[mark:]
    assert after.find(b"Thanks for calling!") < after.find(b"one-liner wall"), \
        "the banner came before the credits"
    assert b"Complete" in after, "no progress bar before the menu"
    assert d.poll() is None, "the door ended after no"
    assert not os.path.exists(os.path.join(node, "postquip.sh")), "a post script was written"
    line.send(b"q")
    line.drain(10)
    code = d.wait(10)
    assert code == 0, "exit code after q: %r" % code
    assert not os.path.exists(os.path.join(node, "postquip.sh")), \
        "a post script was written by the end"


@pytest.mark.parametrize("crlf", [False, True], ids=["CR NUL", "CR LF"])
def test_post_over_telnet(binary, nodes, telnet_call, recording_curl, crlf):
    node = post_node(nodes, drop="DOOR32.SYS")
    handle = "Telnet Tester Longhandle"
    # Text a telnet client sends as it stands (no IAC byte in it).
    text = "5 < 6 & \"ok\" 100% |14sun"
    call = telnet_call(node, alias=handle, crlf=crlf)
    t = call.tmux
    d = call.start(binary)
    assert d is not None, "the client never connected"
    shown = t.wait_text(MENU_PROMPT, 15)
    screen = t.capture()
    assert shown, "no prompt in the caller's pane: %r" % screen
    assert any("Welcome to the wall" in r for r in screen), "no wall in the caller's pane"
    t.send_literal("a")
    assert t.wait_text(EDITOR_PROMPT, joined=True), "no prompt"
    # The clear screen homes the cursor on an xterm-like terminal too.
    assert t.capture()[0].startswith(EDITOR_PROMPT), "prompt not at the top left: %r" % (
        t.capture(),)
    t.send_literal(text)
    assert t.wait_text(text, joined=True), "typed text not echoed"
    t.send("Enter")
    assert t.wait_text("Add this?", joined=True), "no question"
    assert t.wait_text("%s [%s] - %s" % (without_pipe_codes(text), handle[:15], BBS_NAME),
                       joined=True), "no preview"
    t.send_literal("y")
    t.send("Enter")
    code = d.wait(15)
    assert code == 0, "exit code after the post: %r" % code
    assert t.wait_text(ON_ITS_WAY), "the caller was not told: %r" % t.capture()
    check_post(recording_curl, node, text, handle[:15])

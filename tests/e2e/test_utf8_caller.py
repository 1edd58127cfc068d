"""A caller in a UTF-8 terminal, as today's xterm-like terminals are: a real
telnet client in a UTF-8 tmux pane, the door started with /U. The caller's
screen (capture-pane) must read as a code page 437 caller's does: the logo,
the wall's letters and lines, the spinner's frames and the progress bar's
blocks; the caller's Backspace, cursor and function keys work as keys; a
one-liner can be added with letters beyond ASCII in it, each taken as its
code page 437 byte (one cell), echoed as the terminal's own character, and
posted in UTF-8 as the list is; a character code page 437 lacks is dropped."""
import os
import re

from door_env import EDITOR_PROMPT, MENU_PROMPT, posted_fields, wait_for

LIST = ('<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n  <oneliner>\n    <id>1</id>\n'
        "    <text>Café ╔═╗ &#9617;</text>\n    <alias>Zoë</alias>\n    <bbsname>Box BBS</bbsname>\n"
        "    <posted>2026</posted>\n  </oneliner>\n</oneliners>\n")
# The caller's name in the drop file, in code page 437 (0x82 is "é").
ALIAS = "R\x82my"
SPINNER_COLUMN = 60  # just after the centred menu prompt on row 23
PROGRESS = re.compile(r"Waiting: (\S{20}) +\d+% Complete")


def spinner_frames(t, wanted, timeout=5.0):
    """The characters seen in the spinner's cell until all wanted ones showed."""
    seen = set()

    def look():
        row = t.capture()[22]
        if len(row) >= SPINNER_COLUMN:
            seen.add(row[SPINNER_COLUMN - 1])
        return wanted <= seen
    wait_for(look, timeout, interval=0.005)
    return seen


def progress_bars(t, timeout=10.0):
    """The progress bar's 20 cells as the caller's screen shows them, once it is part way."""
    bars = []

    def look():
        for row in t.capture():
            m = PROGRESS.search(row)
            if m:
                bars.append(m.group(1))
        return any("▒" in b and "░" in b for b in bars)
    wait_for(look, timeout, interval=0.005)
    return bars


def test_utf8_caller_reads_every_screen_and_adds_a_one_liner(binary, nodes, telnet_call,
                                                            recording_curl):
    node = nodes.remote(drop="DOOR32.SYS")
    with open(os.path.join(node, "oneliners.xml"), "w", encoding="utf-8") as f:
        f.write(LIST)
    call = telnet_call(node, alias=ALIAS, utf8=True)
    t = call.tmux
    d = call.start(binary, extra_args=["/U"])
    assert d is not None, "the client never connected"
    assert t.wait_text(MENU_PROMPT, 15), "no menu: %r" % t.capture()
    screen = t.capture()
    assert screen[0].startswith("   ___   _   _  ___  ____") and "one-liner wall" in screen[0], \
        "the logo: %r" % screen
    assert screen[7].startswith("Café ╔═╗ ░[Zoë] - Box BBS"), "the wall: %r" % screen

    frames = spinner_frames(t, {"│", "─"})
    assert {"│", "─"} <= frames and frames <= {"│", "/", "─", "\\"}, \
        "the spinner's frames: %r" % frames

    # A one-liner typed with a correction, the cursor keys and a function key,
    # then declined: the credits and the progress bar follow.
    t.send_literal("a")
    assert t.wait_text(EDITOR_PROMPT), "no line editor: %r" % t.capture()
    t.send_literal("oops")
    t.send("BSpace", "BSpace", "BSpace", "BSpace", "Left", "Up", "F5", "F1")
    t.send_literal("first")
    assert t.wait_text("Say what? first"), "Backspace or the keys typed: %r" % t.capture()
    t.send("Enter")
    assert t.wait_text("Add this?"), "no question: %r" % t.capture()
    t.send_literal("n")
    t.send("Enter")
    bars = progress_bars(t)
    assert bars and all(set(b) <= {"▒", "░"} for b in bars), "the progress bar: %r" % bars
    assert t.wait_text(MENU_PROMPT, 15), "the menu did not come back: %r" % t.capture()

    # Now one to keep, with letters beyond ASCII in it and a sign code page
    # 437 lacks (the euro sign), which types nothing.
    keys = "Hi é ± wall€"
    text = "Hi é ± wall"
    t.send_literal("a")
    assert t.wait_text(EDITOR_PROMPT), "no line editor: %r" % t.capture()
    t.send_literal(keys)
    assert t.wait_text("Say what? " + text), "typed text: %r" % t.capture()
    t.send("Enter")
    assert t.wait_text("%s [Rémy] - Test BBS" % text), "no preview: %r" % t.capture()
    t.send_literal("y")
    t.send("Enter")
    assert d.wait(15) == 0, "exit code after the post"
    fields = posted_fields(recording_curl.post_from(node))
    # A list in UTF-8: the alias goes in UTF-8 too.
    assert fields == [("oneliner", text.encode().decode("latin-1")),
                      ("alias", "Rémy".encode().decode("latin-1")),
                      ("bbsname", "Test BBS")], "posted %r" % fields

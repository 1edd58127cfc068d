"""The sysop's chat through the real binary: a remote caller on standard
input/output (/S, a Unix socket) sits in the menu while the sysop's console
is the tmux pane. Alt-C in the pane opens the chat on both screens; the
caller's keys show in light red, the sysop's in light blue; Escape from the
caller ends it, and so does a second Alt-C from the sysop; then the menu
stands again on both screens (banner, wall, prompt), the menu goes on and
the call ends normally. A chat while the caller types a one-liner, and one
at its question, leave the compose screen as the caller had it: the field
with the text so far and the cursor after it, then the preview and the
selector where they belong."""
import re

import pyte

from door_env import EDITOR_PROMPT, MENU_PROMPT, posted_fields, wait_for

OPENING = b"You are now in CHAT, ALT-C quits"
CLOSING = b"Chat with ya later.."
CALLER_RED = b"\x1b[1;31m"
SYSOP_BLUE = b"\x1b[1;34m"


def pane_colour_of(t, text):
    """(foreground, bold) of the first cell of text on the sysop's pane, or None."""
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(t.capture_escapes().replace("\n", "\r\n"))
    for y, row in enumerate(screen.display):
        x = row.find(text)
        if x >= 0:
            cell = screen.buffer[y][x]
            return cell.fg, cell.bold
    return None


def pane_sgr_before(t, text):
    """The last colour escape tmux reports before text on its row, or None."""
    for row in t.capture_escapes().split("\n"):
        plain = re.sub(r"\x1b\[[0-9;]*m", "", row)
        if text in plain:
            i = row.find(text)
            if i < 0:
                return None  # split by escapes: not one run of one colour
            found = re.findall(r"\x1b\[([0-9;]*)m", row[:i])
            return found[-1] if found else ""
    return None


def menu_again(rows):
    """The menu's screen as it stood before the chat: the logo on row 1, the
    wall, the prompt on row 23, nothing of the chat."""
    return (rows[0].startswith("   ___") and MENU_PROMPT in rows[22]
            and any("[Pixel] - The Neon Cave" in r for r in rows)
            and not any("CHAT" in r or "Chat with ya" in r for r in rows))


def shows_menu_again(line):
    """The caller's screen (pyte) is the menu's again."""
    return menu_again(line.display)


def test_chat_both_ways(binary, nodes, tmux, socket_caller):
    node = nodes.remote(name="Chat Tester")
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/N2", "/D" + node]),
             node)
    line = caller.accept(screen=True)
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    assert t.wait_text(MENU_PROMPT, 10), "no menu on the sysop's pane"

    # First chat: opened by the sysop, ended by the caller's Escape.
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark), \
        "the caller did not get the chat opening: %r" % line.received[mark:]
    assert t.wait_text(OPENING.decode()), "no chat opening on the sysop's pane"

    mark = len(line.received)
    line.send("hi there")
    assert t.wait_text("hi there"), "the caller's text is not on the sysop's pane"
    assert line.wait_for(CALLER_RED + b"hi there", 10, start=mark), \
        "the caller's echo is not light red: %r" % line.received[mark:]
    assert pane_sgr_before(t, "hi there") in ("91", "91;40", "1;31", "1;31;40"), \
        "the caller's text on the pane is not light red: %r" % pane_sgr_before(t, "hi there")
    assert pane_colour_of(t, "hi there") == ("red", True), \
        "the caller's cells on the pane: %r" % (pane_colour_of(t, "hi there"),)

    mark = len(line.received)
    t.send_literal("hello")
    assert line.wait_for(SYSOP_BLUE + b"hello", 10, start=mark), \
        "the caller did not get the sysop's text in light blue: %r" % line.received[mark:]
    assert t.wait_text("hi therehello"), "the sysop's text is not on the pane"
    assert pane_colour_of(t, "hello") == ("blue", True), \
        "the sysop's cells on the pane: %r" % (pane_colour_of(t, "hello"),)

    mark = len(line.received)
    line.send(b"\x1b")
    assert line.wait_for(CLOSING, 10, start=mark), \
        "the caller's Escape did not end the chat: %r" % line.received[mark:]
    assert b"\x1b" + CLOSING not in line.received[mark:] \
        and b"\x1b\x1b" not in line.received[mark:], \
        "the Escape was echoed: %r" % line.received[mark:]
    # The farewell, then both screens are the menu again.
    assert wait_for(lambda: menu_again(t.capture()), 10), \
        "the sysop's pane is not the menu again: %r" % t.capture()
    assert line.wait_until(lambda: shows_menu_again(line), 10), \
        "the caller's screen is not the menu again: %r" % line.display

    # Second chat: opened and ended by the sysop.
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark), \
        "the second Alt-C did not open a chat: %r" % line.received[mark:]
    mark = len(line.received)
    line.send("ok")
    assert line.wait_for(CALLER_RED + b"ok", 10, start=mark), "the caller's 'ok' not echoed"
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(CLOSING, 10, start=mark), \
        "Alt-C during the chat did not end it: %r" % line.received[mark:]
    assert b"\x00" not in line.received[mark:], "the Alt-C's 0 was echoed to the caller"
    assert wait_for(lambda: menu_again(t.capture()), 10), \
        "the sysop's pane is not the menu again after the second chat: %r" % t.capture()
    assert line.wait_until(lambda: shows_menu_again(line), 10), \
        "the caller's screen is not the menu again: %r" % line.display

    # The menu's key wait goes on: q still ends the call normally.
    line.send("q")
    assert line.read_while_waiting(lambda: any("EXIT=" in r for r in t.capture()), 20), \
        "the door did not end after q"
    assert any("EXIT=0" in r for r in t.capture()), "exit code"
    assert b"Thanks for calling!" in line.received, "no credits after q"


def chat_a_moment(t, line, caller_says):
    """Alt-C on the sysop's pane, a few words from the caller, Escape; waits
    until the caller's screen has been drawn again after the farewell."""
    mark = len(line.received)
    t.send("M-c")
    assert line.wait_for(OPENING, 10, start=mark), "no chat: %r" % line.received[mark:]
    line.send(caller_says)
    assert line.wait_for(caller_says, 10, start=mark)
    line.send(b"\x1b")
    assert line.wait_for(CLOSING, 10, start=mark), "the chat did not end"
    closed = line.received.rfind(CLOSING)
    assert line.wait_for(b"\x1b[2J", 10, start=closed), "the screen was not drawn again"


def test_after_a_chat_the_compose_screen_stands_again(binary, nodes, tmux, socket_caller,
                                                     recording_curl):
    node = nodes.remote(name="Chatty Writer", bbs="Chat BBS")
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/D" + node]), node)
    line = caller.accept(screen=True)
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    line.send(b"a")
    assert line.wait_until(lambda: line.shows(EDITOR_PROMPT)), "no editor"
    line.send(b"hel")
    assert line.wait_until(lambda: line.row(1).startswith("Say what? hel"))

    chat_a_moment(t, line, b"brb")
    assert line.wait_until(lambda: line.row(1).startswith("Say what? hel ")
                           and not line.shows("brb")), \
        "the field is not back: %r" % line.display
    assert (line.screen.cursor.x, line.screen.cursor.y) == (13, 0), \
        "the cursor is not after the text: %r" % ((line.screen.cursor.x, line.screen.cursor.y),)
    assert line.cell_at("hel").bg == "blue", "the field's bar is not back"
    assert wait_for(lambda: t.shows("Say what? hel") and not t.shows("brb"), 10), \
        "the sysop's pane: %r" % t.capture()

    line.send(b"lo\r")
    assert line.wait_until(lambda: line.shows("Add this?")), "no question: %r" % line.display
    rows = line.display
    assert rows[0].startswith("Say what? hello ") and rows[2].startswith(
        "hello [Chatty Writer] - Chat BBS") and rows[3].startswith("Add this?"), \
        "the preview is out of place: %r" % rows

    chat_a_moment(t, line, b"one more thing")
    assert line.wait_until(lambda: line.row(4).startswith("Add this? yes  No")
                           and not line.shows("one more thing")), \
        "the question is not back: %r" % line.display
    assert line.row(1).startswith("Say what? hello ") and line.row(3).startswith("hello ["), \
        line.display
    line.send(b"y\r")
    assert line.read_while_waiting(lambda: t.shows("EXIT=0"), 15), t.capture()
    assert posted_fields(recording_curl.post_from(node))[0] == ("oneliner", "hello")

"""The sysop's chat through the real binary: a remote caller on standard
input/output (/S, a Unix socket) sits in the menu while the sysop's console
is the tmux pane. Alt-C in the pane opens the chat on both screens; the
caller's keys show in light red, the sysop's in light blue; Escape from the
caller ends it, and so does a second Alt-C from the sysop; the menu goes on
and the call ends normally."""
import os
import re
import shutil
import sys

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
OPENING = "You are now in CHAT, ALT-C quits"
CLOSING = "Chat with ya later.."
CALLER_RED = b"\x1b[1;31m"
SYSOP_BLUE = b"\x1b[1;34m"
failures = []
nodes = []  # removed at the end


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def pane_cells(tmux):
    """The sysop's pane as pyte cells, replayed from capture-pane -e."""
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(tmux.capture_escapes().replace("\n", "\r\n"))
    return screen


def pane_colour_of(tmux, text):
    """(foreground, bold) of the first cell of text on the sysop's pane, or None."""
    screen = pane_cells(tmux)
    for y, row in enumerate(screen.display):
        x = row.find(text)
        if x >= 0:
            cell = screen.buffer[y][x]
            return cell.fg, cell.bold
    return None


def pane_sgr_before(tmux, text):
    """The last colour escape tmux reports before text on its row, or None."""
    for row in tmux.capture_escapes().split("\n"):
        plain = re.sub(r"\x1b\[[0-9;]*m", "", row)
        if text in plain:
            i = row.find(text)
            if i < 0:
                return None  # split by escapes: not one run of one colour
            found = re.findall(r"\x1b\[([0-9;]*)m", row[:i])
            return found[-1] if found else ""
    return None


def caller_after(caller, mark, needle, timeout=10):
    """Waits until needle arrives after byte offset mark."""
    def arrived():
        caller.pump()
        return needle in caller.received[mark:]
    return door_env.wait_for(arrived, timeout)


def closed_after_ok(rows):
    """The second chat's closing below its one line of text, "ok"."""
    ok = [i for i, r in enumerate(rows) if r.strip() == "ok"]
    return ok and any(CLOSING in r for r in rows[ok[-1] + 1:])


def chat_both_ways():
    node = door_env.remote_node(name="Chat Tester")
    nodes.append(node)
    caller = door_env.SocketCaller()
    cmd = caller.command(BINARY, ["/S", "/N2", "/D" + node])
    try:
        with door_env.Tmux("%s; echo EXIT=$?; sleep 30" % cmd, node) as tmux:
            caller.accept()
            if not check(caller.wait_for("dd Oneliner", 15), "the caller did not get the menu"):
                return
            check(tmux.wait_text("dd Oneliner", 10), "no menu on the sysop's pane")

            # First chat: opened by the sysop, ended by the caller's Escape.
            mark = len(caller.received)
            tmux.send("M-c")
            check(caller_after(caller, mark, OPENING.encode()),
                  "the caller did not get the chat opening: %r" % caller.received[mark:])
            check(tmux.wait_text(OPENING),
                  "no chat opening on the sysop's pane: %r" % tmux.capture())

            mark = len(caller.received)
            caller.send("hi there")
            check(tmux.wait_text("hi there"), "the caller's text is not on the sysop's pane: %r"
                  % tmux.capture())
            check(caller_after(caller, mark, CALLER_RED + b"hi there"),
                  "the caller's echo is not light red: %r" % caller.received[mark:])
            check(pane_sgr_before(tmux, "hi there") in ("91", "91;40", "1;31", "1;31;40"),
                  "the caller's text on the pane is not light red: %r"
                  % pane_sgr_before(tmux, "hi there"))
            check(pane_colour_of(tmux, "hi there") == ("red", True),
                  "the caller's cells on the pane: %r" % (pane_colour_of(tmux, "hi there"),))

            mark = len(caller.received)
            tmux.send_literal("hello")
            check(caller_after(caller, mark, SYSOP_BLUE + b"hello"),
                  "the caller did not get the sysop's text in light blue: %r"
                  % caller.received[mark:])
            check(tmux.wait_text("hi therehello"), "the sysop's text is not on the pane: %r"
                  % tmux.capture())
            check(pane_colour_of(tmux, "hello") == ("blue", True),
                  "the sysop's cells on the pane: %r" % (pane_colour_of(tmux, "hello"),))

            mark = len(caller.received)
            caller.send(b"\x1b")
            check(caller_after(caller, mark, CLOSING.encode()),
                  "the caller's Escape did not end the chat: %r" % caller.received[mark:])
            check(b"\x1b" + CLOSING.encode() not in caller.received[mark:]
                  and b"\x1b\x1b" not in caller.received[mark:],
                  "the Escape was echoed: %r" % caller.received[mark:])
            check(tmux.wait_text(CLOSING), "no closing on the sysop's pane: %r" % tmux.capture())

            # Second chat: opened and ended by the sysop.
            mark = len(caller.received)
            tmux.send("M-c")
            check(caller_after(caller, mark, OPENING.encode()),
                  "the second Alt-C did not open a chat: %r" % caller.received[mark:])
            mark = len(caller.received)
            caller.send("ok")
            check(caller_after(caller, mark, CALLER_RED + b"ok"), "the caller's 'ok' not echoed")
            mark = len(caller.received)
            tmux.send("M-c")
            check(caller_after(caller, mark, CLOSING.encode()),
                  "Alt-C during the chat did not end it: %r" % caller.received[mark:])
            check(b"\x00" not in caller.received[mark:], "the Alt-C's 0 was echoed to the caller")
            check(door_env.wait_for(lambda: closed_after_ok(tmux.capture()), 10),
                  "no closing after the second chat on the sysop's pane: %r" % tmux.capture())

            # The menu's key wait goes on: q still ends the call normally.
            caller.send("q")

            def ended_yet():
                caller.pump()  # keep reading, so the door never blocks on a full line
                return any("EXIT=" in r for r in tmux.capture())
            check(door_env.wait_for(ended_yet, 20), "the door did not end after q: %r"
                  % tmux.capture())
            check(any("EXIT=0" in r for r in tmux.capture()), "exit code: %r" % tmux.capture())
            check(b"Thanks for calling!" in caller.received, "no credits after q")
    finally:
        caller.close()


def main():
    try:
        chat_both_ways()
    except Exception as e:  # report what went wrong with the other checks
        failures.append("chat_both_ways: %r" % e)
    for node in nodes:
        shutil.rmtree(node, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("1 passed, 0 failed")


main()

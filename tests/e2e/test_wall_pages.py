"""The wall's older pages through the real binary, on a list of 100
one-liners (some of two rows, some with letters beyond ASCII in a UTF-8
list), on the caller's screen (pyte) and in a real telnet client (tmux):

- O shows the next older page and N the newest again; O on the last page
  leads to the newest; each page stands on rows 8 to 21 below the logo, the
  closing separator on row 22 at most, the prompt unchanged on row 23, and
  the keys named on row 24; page by page every one-liner shows once, in
  order, and no credits come between;
- a list of one page names no keys on row 24, and O and N do nothing there;
- a UTF-8 list's letters show on an older page as on the first."""
import re

import pytest

from door_env import MENU_PROMPT, wait_for

SEPARATOR = " " + "-" * 75
KEYS = " " * 32 + "(O)lder / (N)ewer"
PROMPT = " " * 22 + "(A)dd Oneliner, (Q)uit / [ENTER] Quit"
HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n'


def group(text, alias, bbs):
    return (b"  <oneliner>\n    <id>1</id>\n    <text>" + text + b"</text>\n    <alias>" + alias
            + b"</alias>\n    <bbsname>" + bbs + b"</bbsname>\n    <posted>2026</posted>\n"
            b"  </oneliner>\n")


def text_of(i):
    """One-liner i: every tenth of two rows, every seventh with "Café"."""
    text = "Line %03d" % i
    if i % 7 == 0:
        text += " Café"
    if i % 10 == 0:
        text += " " + "w" * 80
    return text


def hundred(node, count=100):
    with open("%s/oneliners.xml" % node, "wb") as f:
        f.write(HEAD + b"".join(group(text_of(i).encode(), b"Al", b"Some BBS")
                                for i in range(1, count + 1)) + b"</oneliners>\n")


def numbers_on(rows):
    """The one-liners' numbers on the wall's rows, in order."""
    return [int(m.group(1)) for r in rows for m in [re.match(r"Line (\d+)", r)] if m]


def page_of(screen):
    """(the one-liners' numbers, the closing separator's row) of a menu screen,
    after checking the logo, the separators, the prompt and the keys' rows;
    screen is the list of its 25 rows."""
    assert screen[0].startswith("   ___"), "the logo is not on row 1: %r" % screen
    separators = [n for n in range(1, 26) if screen[n - 1].startswith(SEPARATOR)]
    assert len(separators) == 2 and separators[0] == 7 and separators[1] <= 22, \
        "separators on rows %r: %r" % (separators, screen)
    assert screen[22].startswith(PROMPT), "row 23: %r" % screen
    return numbers_on(screen[7:separators[1] - 1]), separators[1]


def menu_on_page(line, first):
    """Waits for a menu screen whose wall begins with one-liner first."""
    return line.wait_until(lambda: line.row(23).startswith(PROMPT)
                           and line.row(24).startswith(KEYS)
                           and line.row(8).startswith("Line %03d" % first), 10)


def test_older_and_newer_pages_on_the_callers_screen(remote_node, calls):
    hundred(remote_node)
    d, line = calls.stdio(remote_node, screen=True)
    assert menu_on_page(line, 1), "no first page: %r" % line.display
    pages = []
    while True:
        shown, closing = page_of(line.display)
        assert line.row(24).rstrip() == KEYS, "row 24: %r" % line.row(24)
        assert shown, "an empty page: %r" % line.display
        pages.append(shown)
        assert len(pages) <= 100, "the pages never come back to the newest"
        line.send(b"o" if len(pages) % 2 else b"O")
        after = shown[-1] + 1 if shown[-1] < 100 else 1
        assert menu_on_page(line, after), "page %d: %r" % (len(pages) + 1, line.display)
        if after == 1:
            break
    assert [n for p in pages for n in p] == list(range(1, 101)), pages
    assert len(pages) >= 7, pages
    assert b"Thanks for calling!" not in line.received, "credits between the pages"

    # From a middle page, N shows the newest again.
    line.send(b"oo")
    assert menu_on_page(line, pages[2][0]), line.display
    line.send(b"n")
    assert menu_on_page(line, 1), line.display
    assert numbers_on(line.display[7:21]) == pages[0]
    line.send(b"q")
    assert line.wait_for(b"Thanks for calling!", 10)
    line.drain(10)
    assert d.wait(10) == 0


@pytest.mark.parametrize("count", [1, 13])  # 13: rows 8 to 21 full (one-liner 10 takes two)
def test_a_list_of_one_page_names_no_keys(remote_node, calls, count):
    hundred(remote_node, count)
    d, line = calls.stdio(remote_node, screen=True)
    assert line.wait_until(lambda: MENU_PROMPT in line.row(23)), line.display
    shown, _ = page_of(line.display)
    assert shown == list(range(1, count + 1))
    assert line.row(24).strip() == "", "row 24: %r" % line.row(24)
    mark = len(line.received)
    line.send(b"onON")
    line.pump(1.0)
    # Nothing but the spinner's frames came: no screen was drawn again.
    assert b"\x1b[2J" not in line.received[mark:], line.received[mark:]
    line.send(b"q")
    assert line.wait_for(b"Thanks for calling!", 10, start=mark)
    line.drain(10)
    assert d.wait(10) == 0


def test_pages_in_a_real_telnet_client(binary, nodes, telnet_call):
    """A UTF-8 caller (/U) in a real telnet client: the keys on row 24, O and
    N, and the list's "Café" on an older page as on the first."""
    node = nodes.remote(drop="DOOR32.SYS")
    hundred(node)
    call = telnet_call(node, utf8=True)
    t = call.tmux
    assert call.start(binary, extra_args=["/U"]) is not None, "the client never connected"

    def on_page(first):
        def drawn():
            s = t.capture()
            return (s[7].startswith("Line %03d" % first) and s[22].startswith(PROMPT)
                    and s[23].rstrip() == KEYS)
        return wait_for(drawn, 10)

    assert on_page(1), t.capture()
    first, _ = page_of(t.capture())
    assert "Line 007 Café[Al] - Some BBS" in t.capture()[7:21], t.capture()
    t.send_literal("o")
    assert on_page(first[-1] + 1), t.capture()
    second, _ = page_of(t.capture())
    cafe = [n for n in second if n % 7 == 0][0]
    assert any(r.startswith("Line %03d Café[Al] - Some BBS" % cafe) for r in t.capture()), \
        t.capture()
    t.send_literal("O")
    assert on_page(second[-1] + 1), t.capture()
    t.send_literal("N")
    assert on_page(1), t.capture()
    assert page_of(t.capture())[0] == first
    t.send_literal("q")
    assert t.wait_text("TELNET-DONE", 15), t.capture()
    assert call.door.wait(10) == 0

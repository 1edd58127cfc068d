"""The wall and the post through the real binary, on the caller's screen
(pyte) and in the exact bytes on the line:

- the wall stays on rows 8 to 21: with 20 one-liners, and with one-liners of
  two rows each, the logo is still on row 1, the closing separator on row 22
  at most and the prompt on row 23;
- no phantom "[] -" row for the closing tag after the last group;
- entities show as their characters, and values that hold terminal commands
  (a cursor report request, OSC titles and clipboard writes, DCS, cursor
  moves and clears, BEL, BS) reach the caller without them;
- a caller without ANSI gets the list's colour sequences neither on the
  line nor on the sysop's screen (tmux), where they would show as "←[1;33m";
- a list that declares UTF-8 reaches a code page 437 caller in code page
  437, and a list without that declaration with its bytes as they stand;
- an empty one-liner is neither previewed nor posted;
- QUIPWAL_SERVICE_HOST chooses the banner's host and the post's, and a value
  that is no host is told at the start and refuses the post."""
import os

import pytest

from door_env import EDITOR_PROMPT, MENU_PROMPT, build_setting, door_log_text, wait_for

SEPARATOR = " " + "-" * 75
HEAD = b'<?xml version="1.0"?>\n<oneliners>\n'


def group(text, alias=b"Al", bbs=b"Some BBS"):
    return (b"  <oneliner>\n    <id>1</id>\n    <text>" + text + b"</text>\n    <alias>" + alias
            + b"</alias>\n    <bbsname>" + bbs + b"</bbsname>\n    <posted>2026</posted>\n"
            b"  </oneliner>\n")


def use_list(node, content):
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(content)


def menu(line):
    return line.wait_until(lambda: MENU_PROMPT in line.row(23))


def separator_rows(line):
    return [n for n in range(1, 26) if line.row(n).startswith(SEPARATOR)]


CASES = {
    "20 one-liners": ([b"Line %d" % i for i in range(20)], 14),
    "two rows each": ([b"Long %02d " % i + b"x" * 90 for i in range(20)], 7),
}


@pytest.mark.parametrize("name", list(CASES))
def test_the_wall_fits_between_the_logo_and_the_prompt(remote_node, calls, name):
    texts, shown = CASES[name]
    use_list(remote_node, HEAD + b"".join(group(t) for t in texts) + b"</oneliners>\n")
    d, line = calls.stdio(remote_node, screen=True)
    assert menu(line), "no prompt on row 23: %r" % line.display
    assert "___" in line.row(1), "the logo is not on row 1: %r" % line.display
    rows = separator_rows(line)
    assert rows[0] == 7 and len(rows) == 2 and rows[1] <= 22, \
        "separators on rows %r: %r" % (rows, line.display)
    on_screen = [t for t in texts if line.shows(t[:7].decode())]
    assert len(on_screen) == shown, "%d one-liners shown: %r" % (len(on_screen), line.display)
    assert on_screen == texts[:shown], "not the first ones in order"
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0


def test_no_phantom_row_after_the_last_group(remote_node, calls):
    use_list(remote_node, HEAD + group(b"Only one") + b"</oneliners>\n")
    d, line = calls.stdio(remote_node, screen=True)
    assert menu(line)
    assert line.row(8).startswith("Only one[Al] - Some BBS"), line.display
    assert line.row(9).startswith(SEPARATOR), "a phantom row: %r" % line.row(9)
    assert b"[\x1b[1;37m\x1b[0;37m] - " not in line.received


def test_hostile_values_reach_the_caller_without_their_commands(remote_node, calls):
    use_list(remote_node, HEAD + group(
        b"Fish &amp; chips \x1b[6n&#27;[6n\x1b]0;owned\x07\x1b]52;c;aGk=\x1b\\\x07\x08!",
        b"\x1b[2J\x1b[H&lt;Mal&gt;\x1bP1$r\x1b\\",
        b"\x1b[1;31mRed&#x2591; BBS\x1b[0m &#9731;") + b"</oneliners>\n")
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT), "no menu"
    wall = line.received.split(SEPARATOR.encode())[1]
    assert wall == (b"\r\n\x1b[0;37mFish & chips [6n!"
                    b"[\x1b[1;37m<Mal>\x1b[0;37m] - \x1b[1;34m\x1b[1;31mRed\xb0 BBS\x1b[0m ?\r\n"
                    b"\x1b[0;37m"), "the wall's bytes: %r" % wall
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0


def test_a_caller_without_ansi_gets_plain_text_on_both_screens(binary, nodes, tmux,
                                                              socket_caller):
    node = nodes.remote(graphics="")  # DOOR.SYS line 20 not GR: an ASCII caller
    use_list(node, HEAD + group(b"\x1b[1;33mGold\x1b[0m text", b"\x1b[31mPix",
                                b"Cave\x1b[m BBS") + b"</oneliners>\n")
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/D" + node]), node,
             utf8=True)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT), "no menu"
    assert b"Gold text[Pix] - Cave BBS\r\n" in line.received, "the wall: %r" % line.received
    assert b"\x1b" not in line.received, "an escape reached the caller: %r" % line.received
    assert t.wait_text("Gold text[Pix] - Cave BBS"), "the sysop's wall: %r" % t.capture()
    assert not any("\u2190" in row for row in t.capture()), \
        "the sysop sees escapes as text: %r" % t.capture()
    line.send(b"q")
    assert line.read_while_waiting(lambda: t.shows("EXIT=0"), 15), t.capture()


UTF8_HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n'
# "Café &#233; ╔═╗ € " in UTF-8 and a byte that is no UTF-8; "Rémy" in UTF-8.
MIXED_TEXT = b"Caf\xc3\xa9 &#233; \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xe2\x82\xac \xff"
MIXED_ALIAS = b"R\xc3\xa9my"
# As a list in code page 437 shows them: the bytes as they stand, the reference decoded.
AS_THEY_STAND = (b"Caf\xc3\xa9 \x82 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xe2\x82\xac \xff"
                 b"[\x1b[1;37mR\xc3\xa9my")


@pytest.mark.parametrize("head,wall", [
    (UTF8_HEAD, b"Caf\x82 \x82 \xc9\xcd\xbb ? ?[\x1b[1;37mR\x82my"),
    (HEAD, AS_THEY_STAND),
    (b"<oneliners>\n<!-- no declaration -->\n", AS_THEY_STAND),
], ids=["UTF-8 declared", "no encoding declared", "no declaration"])
def test_the_lists_encoding_reaches_a_code_page_437_caller(remote_node, calls, head, wall):
    use_list(remote_node, head + group(MIXED_TEXT, MIXED_ALIAS) + b"</oneliners>\n")
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT), "no menu"
    shown = line.received.split(SEPARATOR.encode())[1]
    assert shown.startswith(b"\r\n\x1b[0;37m" + wall + b"\x1b[0;37m] - "), \
        "the wall's bytes: %r" % shown
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0


def test_an_empty_one_liner_goes_back_to_the_menu(remote_node, calls):
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT)
    line.send(b"a")
    assert line.wait_for(EDITOR_PROMPT)
    mark = len(line.received)
    line.send(b"   \r")
    assert line.wait_for(b"Thanks for calling!", 10, start=mark), "no credits"
    assert line.wait_for(MENU_PROMPT, 10, start=mark), "the menu did not come back"
    assert b"Add this?" not in line.received[mark:], "asked to add an empty one-liner"
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0
    assert not os.path.exists(os.path.join(remote_node, "postquip.sh")), "a post script was written"


@pytest.mark.parametrize("host,posted", [("wall.example.org:8080", True), ("x;rm", False),
                                         ("", False)], ids=["a host", "x;rm", "empty"])
def test_the_service_host_from_the_environment(binary, remote_node, calls, host, posted):
    env = dict(os.environ, QUIPWAL_SERVICE_HOST=host)
    d, line = calls.stdio(remote_node, screen=True, env=env)
    assert menu(line)
    service = [r for r in line.display if r.startswith(">> ")][0].rstrip()
    # A value that is no host leaves the banner with the build's.
    shown = host if posted else (build_setting(binary, "QUIPWAL_SERVICE_HOST")
                                 or "quipwall.example.net")
    assert service.startswith(">> %s - InterBBS Oneliners ::" % shown), service
    assert len(service) == 79 and service.endswith(":"), service
    # A host no post can go to is told at the start, before anyone types.
    told = 'The service host QUIPWAL_SERVICE_HOST="%s" is not a valid host' % host
    # The call's start line is written once the caller has the first screen.
    assert wait_for(lambda: "start: " in door_log_text(remote_node), 10), \
        "no start line: %r" % door_log_text(remote_node)
    logged = door_log_text(remote_node)
    assert (told in d.stderr_text(), told in logged) == (not posted, not posted), \
        (d.stderr_text(), logged)
    line.send(b"a")
    assert line.wait_until(lambda: line.shows(EDITOR_PROMPT))
    line.send(b"hello\r")
    assert line.wait_until(lambda: line.shows("Add this?"))
    line.send(b"y\r")
    line.drain(10)
    code = d.wait(10)
    script = os.path.join(remote_node, "postquip.sh")
    if posted:
        assert code == 0
        with open(script) as f:
            assert "'http://wall.example.org:8080/api/quipwall.xml'" in f.read()
    else:
        assert code == 1, "exit code %r" % code
        assert not os.path.exists(script), "a post script was written"
        assert "is not a valid host" in d.stderr_text(), d.stderr_text()

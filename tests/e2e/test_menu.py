"""The main menu through the real binary in tmux: banner, separator, wall,
the prompt on row 23 with a turning spinner, the credits after a key, and the
ways out (Q, Enter) with exit code 0; other keys change nothing."""
import shlex

import pytest

from door_env import MENU_PROMPT, NAME_PROMPT, wait_for

SPIN = set("\u2502/\u2500\\")


def spinner_cell(screen):
    row = screen[22] if len(screen) > 22 else ""
    at = row.find("Quit")
    return row[at + 4] if at >= 0 and len(row) > at + 4 else ""


@pytest.mark.parametrize("quit_keys", [["q"], ["Enter"]], ids=["q", "Enter"])
def test_menu(binary, node, tmux, quit_keys):
    t = tmux("%s /L; echo EXIT=$?; sleep 30" % shlex.quote(binary), node)
    assert t.wait_text(NAME_PROMPT), "no name prompt"
    t.send("Enter")
    assert t.wait_text(MENU_PROMPT), "no menu"
    screen = t.capture()
    assert screen[22].strip().startswith("(A)dd Oneliner, (Q)uit / [ENTER] Quit"), \
        "prompt not on row 23: %r" % screen[22]
    assert screen[22].startswith(" " * 22 + "(A)dd"), "prompt not centred: %r" % screen[22]
    assert any(r.startswith(" " + "-" * 75) for r in screen), "no separator"
    assert any(r.startswith(">> ") for r in screen), "no service line"
    assert any("[Pixel] - The Neon Cave" in r for r in screen), "no wall line"
    frames = set()
    wait_for(lambda: frames.add(spinner_cell(t.capture())) or len(frames & SPIN) >= 3, 5)
    assert len(frames & SPIN) >= 3, "the spinner does not turn: %r" % frames
    t.send_literal("x7")  # ignored keys: the menu stays
    assert t.wait_text(MENU_PROMPT, 1), "an ignored key left the menu"
    t.send(*quit_keys)
    assert t.wait_text("Vennick's Quipwall", 5), "no credits"
    assert t.wait_text("EXIT=0", 10), "no exit code 0"

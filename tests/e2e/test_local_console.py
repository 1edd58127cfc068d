"""The sysop's console on a real terminal (tmux) and without one.

In tmux: the door paints its screen on the alternate screen (the banner's
service line and the menu prompt on row 23), takes 'q', and on the way out
gives the terminal back: same modes, main screen, cursor shown. Without a
terminal: a scripted keyboard on standard input ends the door with code 0 and
nothing of the screen reaches standard error."""
import os
import shlex
import time

import pyte

from door_env import MENU_PROMPT, NAME_PROMPT, run_door, wait_for

ENTER_ALT = b"\x1b[?1049h"
LEAVE_ALT = b"\x1b[?1049l"
SHOW_CURSOR = b"\x1b[?25h"


def painted_frames(stream):
    """Replays the door's terminal output; yields the screen after each frame."""
    screen = pyte.Screen(80, 25)
    feed = pyte.ByteStream(screen)
    pos = 0
    while True:
        end = stream.find(SHOW_CURSOR, pos)
        if end < 0:
            feed.feed(stream[pos:])
            yield screen.display
            return
        end += len(SHOW_CURSOR)
        feed.feed(stream[pos:end])
        yield screen.display
        pos = end


def test_in_tmux_paints_and_gives_the_terminal_back(binary, node, tmux):
    record = os.path.join(node, "pane.bytes")
    # The short sleep lets the pane's output be recorded from the first byte;
    # the modes are compared around the door's run.
    script = ("sleep 0.5; before=$(stty -g); %s /L; code=$?; after=$(stty -g); "
              "[ \"$before\" = \"$after\" ] && echo MODES-KEPT; echo DONE $code; sleep 60"
              % shlex.quote(binary))
    t = tmux("sh -c %s" % shlex.quote(script), node)
    t.pipe_to(record)
    end = time.time() + 30
    sent_q = False
    while time.time() < end:
        rows = t.capture()
        if any(r.startswith("DONE") for r in rows):
            break
        if any(NAME_PROMPT in r for r in rows):
            t.send("Enter")
            time.sleep(0.3)
        elif not sent_q and len(rows) > 22 and MENU_PROMPT in rows[22]:
            assert any(">>" in r for r in rows), rows
            t.send_literal("q")
            sent_q = True
        time.sleep(0.05)
    rows = t.capture()
    assert [r for r in rows if r.startswith("DONE")] == ["DONE 0"], rows
    assert "MODES-KEPT" in rows, "terminal modes differ after the door"
    assert not any(MENU_PROMPT in r for r in rows), "the door's screen is still shown"
    state = t.display("#{alternate_on} #{cursor_flag}").split()
    assert state == ["0", "1"], "alternate screen / cursor after the door: %r" % state
    time.sleep(0.2)
    with open(record, "rb") as f:
        stream = f.read()
    enter, leave = stream.find(ENTER_ALT), stream.rfind(LEAVE_ALT)
    assert 0 <= enter < leave, "the door did not take and give back the alternate screen"
    assert stream.rfind(ENTER_ALT) == enter, "the alternate screen was taken twice"
    frames = list(painted_frames(stream[enter:leave]))
    shown = [f for f in frames if MENU_PROMPT in f[22] and any(">>" in row for row in f)]
    assert shown, "no painted frame showed the service line and the menu prompt on row 23:\n" + \
        "\n".join(frames[-1] if frames else [])


def test_keys_from_a_pipe_drive_the_door_on_a_terminal(binary, node, tmux):
    script = "printf 'Sysop\\rq' | %s /L; echo DONE $?; sleep 60" % shlex.quote(binary)
    t = tmux("sh -c %s" % shlex.quote(script), node)
    assert wait_for(lambda: any(r.startswith("DONE") for r in t.capture()), 30)
    assert "DONE 0" in t.capture()


def test_without_a_terminal(binary, node):
    # A new session has no controlling terminal: /dev/tty cannot be opened.
    r = run_door(binary, ["/L"], node, input=b"Sysop\rq", timeout=30)
    assert r.returncode == 0, (r.returncode, r.stderr)
    assert b"\x1b" not in r.stderr, r.stderr
    assert b"\x1b" not in r.stdout, r.stdout

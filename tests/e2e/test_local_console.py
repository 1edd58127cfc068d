"""The sysop's console on a real terminal (tmux) and without one.

In tmux: the door paints its screen on the alternate screen (the banner's
service line and the menu prompt on row 23), takes 'q', and on the way out
gives the terminal back: same modes, main screen, cursor shown. Without a
terminal: a scripted keyboard on standard input ends the door with code 0 and
nothing of the screen reaches standard error."""
import os
import shlex
import subprocess
import sys
import time

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_env import Tmux, make_node, wait_for  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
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


def check_menu_painted(stream):
    frames = list(painted_frames(stream))
    shown = [f for f in frames if "dd Oneliner" in f[22] and any(">>" in row for row in f)]
    assert shown, "no painted frame showed the service line and the menu prompt on row 23:\n" + \
        "\n".join(frames[-1] if frames else [])


def run_in_tmux():
    node = make_node()
    record = os.path.join(node, "pane.bytes")
    door = shlex.quote(BINARY)
    # The short sleep lets the pane's output be recorded from the first byte;
    # the modes are compared around the door's run.
    script = ("sleep 0.5; before=$(stty -g); %s /L; code=$?; after=$(stty -g); "
              "[ \"$before\" = \"$after\" ] && echo MODES-KEPT; echo DONE $code; sleep 60") % door
    with Tmux("sh -c %s" % shlex.quote(script), node) as t:
        t._tmux("pipe-pane", "-t", t.name, "-o", "cat >> %s" % shlex.quote(record))
        end = time.time() + 30
        sent_q = False
        while time.time() < end:
            rows = t.capture()
            if any(r.startswith("DONE") for r in rows):
                break
            if any("Enter your name" in r for r in rows):
                t.send("Enter")
                time.sleep(0.3)
            elif not sent_q and len(rows) > 22 and "dd Oneliner" in rows[22]:
                assert any(">>" in r for r in rows), rows
                t.send_literal("q")
                sent_q = True
            time.sleep(0.05)
        rows = t.capture()
        done = [r for r in rows if r.startswith("DONE")]
        assert done == ["DONE 0"], rows
        assert "MODES-KEPT" in rows, "terminal modes differ after the door:\n" + "\n".join(rows)
        assert not any("dd Oneliner" in r for r in rows), "the door's screen is still shown"
        state = t._tmux("display-message", "-p", "-t", t.name,
                        "#{alternate_on} #{cursor_flag}").stdout.split()
        assert state == ["0", "1"], "alternate screen / cursor after the door: %r" % state
        time.sleep(0.2)
    stream = open(record, "rb").read()
    enter, leave = stream.find(ENTER_ALT), stream.rfind(LEAVE_ALT)
    assert 0 <= enter < leave, "the door did not take and give back the alternate screen"
    assert stream.rfind(ENTER_ALT) == enter, "the alternate screen was taken twice"
    check_menu_painted(stream[enter:leave])


def run_piped_in_tmux():
    """Keys from a pipe while the terminal is painted: the pipe's keys drive the door."""
    node = make_node()
    script = "printf 'Sysop\\rq' | %s /L; echo DONE $?; sleep 60" % shlex.quote(BINARY)
    with Tmux("sh -c %s" % shlex.quote(script), node) as t:
        assert wait_for(lambda: any(r.startswith("DONE") for r in t.capture()), 30), t.capture()
        assert "DONE 0" in t.capture()


def run_without_terminal():
    node = make_node()
    # A new session has no controlling terminal: /dev/tty cannot be opened.
    proc = subprocess.run([BINARY, "/L"], cwd=node, input=b"Sysop\rq", capture_output=True,
                          timeout=30, start_new_session=True)
    assert proc.returncode == 0, (proc.returncode, proc.stderr)
    assert b"\x1b" not in proc.stderr, proc.stderr
    assert b"\x1b" not in proc.stdout, proc.stdout


def main():
    run_in_tmux()
    run_piped_in_tmux()
    run_without_terminal()
    print("local console: 3 passed, 0 failed")


if __name__ == "__main__":
    main()

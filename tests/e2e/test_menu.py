"""The main menu through the real binary in tmux: banner, separator, wall,
the prompt on row 23 with a turning spinner, the credits after a key, and the
ways out (Q, Enter) with exit code 0; other keys change nothing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = sys.argv[1]
failures = []
SPIN = set("\u2502/\u2500\\")


def check(cond, what):
    if not cond:
        failures.append(what)


def spinner_cell(screen):
    row = screen[22] if len(screen) > 22 else ""
    at = row.find("Quit")
    return row[at + 4] if at >= 0 and len(row) > at + 4 else ""


def menu_session(quit_keys):
    node = door_env.make_node()
    with door_env.Tmux("%s /L; echo EXIT=$?; sleep 30" % BINARY, node) as tmux:
        check(tmux.wait_text("Enter your name"), "no name prompt")
        tmux.send("Enter")
        check(tmux.wait_text("dd Oneliner"), "no menu")
        screen = tmux.capture()
        check(screen[22].strip().startswith("(A)dd Oneliner, (Q)uit / [ENTER] Quit"),
              "prompt not on row 23: %r" % screen[22])
        check(screen[22].startswith(" " * 22 + "(A)dd"), "prompt not centred: %r" % screen[22])
        check(any(r.startswith(" " + "-" * 75) for r in screen), "no separator")
        check(any(r.startswith(">> ") for r in screen), "no service line")
        check(any("[Pixel] - The Neon Cave" in r for r in screen), "no wall line")
        frames = set()
        door_env.wait_for(lambda: frames.add(spinner_cell(tmux.capture())) or len(frames & SPIN) >= 3, 5)
        check(len(frames & SPIN) >= 3, "the spinner does not turn: %r" % frames)
        tmux.send_literal("x7")  # ignored keys: the menu stays
        check(tmux.wait_text("dd Oneliner", 1), "an ignored key left the menu")
        tmux.send(*quit_keys)
        check(tmux.wait_text("Vennick's Quipwall", 5), "no credits after %r" % (quit_keys,))
        check(tmux.wait_text("EXIT=0", 10), "no exit code 0 after %r: %r" % (quit_keys, tmux.capture()))


menu_session(["q"])
menu_session(["Enter"])
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("2 passed, 0 failed")

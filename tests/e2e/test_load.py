"""Load, in a small form (the full one is bench/load.sh): 20 doors at once,
each caller in the line editor's key wait, all echo a key pressed at the same
moment; one caller flooding 1 MB of random bytes keeps its door alive, and
the door still ends on carrier loss, and on Alt-H from the sysop's keyboard.
Only correctness is checked here, never speed."""
import os
import random
import sys
import threading
import time

from door_env import EDITOR_PROMPT, MENU_PROMPT, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import load  # noqa: E402


def test_many_doors(binary):
    r = load.many_doors(binary, 20, 1.0)
    assert not r["failed"], "20 doors: %s" % ", ".join(r["failed"])


def test_flood_then_hang_up(binary):
    alive, _, _, took, sent = load.flood(binary, 1)
    assert alive, "the door ended while the caller sent %d bytes" % sent
    assert sent >= 1 << 20, "only %d bytes were taken" % sent
    assert took is not None, "the door did not end after the caller hung up"


def test_flood_then_alt_h(binary, remote_node, tmux, socket_caller):
    """The sysop hangs up (Alt-H on the local keyboard) on a flooding caller."""
    caller = socket_caller()
    t = tmux("%s; echo EXIT=$?; sleep 30" % caller.command(binary, ["/S", "/D" + remote_node]),
             remote_node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15), "no menu"
    line.send("a")
    assert line.wait_for(EDITOR_PROMPT, 10), "no line editor"
    rng = random.Random(3)
    block = bytes(b for b in rng.randbytes(1 << 16) if b not in (10, 13))
    stop = threading.Event()

    def send():
        sent = 0
        while not stop.is_set() and sent < (1 << 20):
            try:
                line.sock.sendall(block)
            except OSError:
                return
            sent += len(block)

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    try:
        time.sleep(0.3)
        t.send("M-h")
        # Taking the echoes meanwhile, so the door never waits on the line.
        done = line.read_while_waiting(lambda: any("EXIT=" in row for row in t.capture()), 15)
    finally:
        stop.set()
        sender.join(5)
    screen = t.capture()
    assert done, "the call did not end"
    assert any("EXIT=0" in row for row in screen), "exit code: %r" % screen

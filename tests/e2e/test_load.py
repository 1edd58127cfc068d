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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

sys.path.insert(0, os.path.join(door_env.SOURCE_DIR, "bench"))
import load  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def many_doors():
    r = load.many_doors(BINARY, 20, 1.0)
    check(not r["failed"], "20 doors: %s" % ", ".join(r["failed"]))


def flood_then_hang_up():
    alive, _, _, took, sent = load.flood(BINARY, 1)
    check(alive, "flood: the door ended while the caller sent %d bytes" % sent)
    check(sent >= 1 << 20, "flood: only %d bytes were taken" % sent)
    check(took is not None, "flood: the door did not end after the caller hung up")


def flood_then_alt_h():
    """The sysop hangs up (Alt-H on the local keyboard) on a flooding caller."""
    node = door_env.remote_node()
    caller = door_env.SocketCaller()
    cmd = caller.command(BINARY, ["/S", "/D" + node])
    with door_env.Tmux("%s; echo EXIT=$?; sleep 30" % cmd, node) as tmux:
        try:
            caller.accept()
            check(caller.wait_for("dd Oneliner", 15), "Alt-H: no menu")
            caller.send("a")
            check(caller.wait_for("Say what?", 10), "Alt-H: no line editor")
            rng = random.Random(3)
            block = bytes(b for b in rng.randbytes(1 << 16) if b not in (10, 13))
            stop = threading.Event()

            def send():
                sent = 0
                while not stop.is_set() and sent < (1 << 20):
                    try:
                        caller.conn.sendall(block)
                    except OSError:
                        return
                    sent += len(block)

            t = threading.Thread(target=send, daemon=True)
            t.start()
            time.sleep(0.3)
            tmux.send("M-h")

            def ended():
                caller.pump()  # take the echoes, so the door never waits on the line
                return any("EXIT=" in row for row in tmux.capture())
            done = door_env.wait_for(ended, 15)
            stop.set()
            t.join(5)
            screen = tmux.capture()
            check(done, "Alt-H: the call did not end: %r" % screen)
            check(any("EXIT=0" in row for row in screen), "Alt-H: exit code: %r" % screen)
        finally:
            caller.close()


threads = [threading.Thread(target=f) for f in (many_doors, flood_then_hang_up, flood_then_alt_h)]
for t in threads:
    t.start()
for t in threads:
    t.join()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("load tests passed")

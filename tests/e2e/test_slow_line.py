"""A caller on a slow line: the door sends what the line can carry, not a
backlog. The caller's end of a socketpair reads at 2400 bps (240 bytes a
second), or not at all; the door on /S sees the line's send queue fill."""
import select
import time

import pyte

from door_env import MENU_PROMPT, RESET

RATE = 240  # bytes a second: 2400 bps
FRAME = 17  # one spinner frame and its step back: two cursor moves and a byte


def read_at_rate(line, rate, until, timeout):
    """Reads at most rate bytes a second until until(received) holds, the
    line closes or the time is up; returns whether until held."""
    start = time.time()
    taken = 0
    while time.time() - start < timeout:
        if until(line.received):
            return True
        allowed = int((time.time() - start) * rate) - taken
        if allowed <= 0:
            time.sleep(0.02)
            continue
        r, _, _ = select.select([line.sock], [], [], 0.05)
        if not r:
            continue
        data = line.sock.recv(min(allowed, 4096))
        if not data:
            line.closed = True
            return until(line.received)
        taken += len(data)
        line.received += data
    return until(line.received)


def screen_of(data):
    """The caller's 80x25 screen after data, the code page 437 bytes kept as Latin-1."""
    screen = pyte.Screen(80, 25)
    pyte.Stream(screen).feed(data.decode("latin-1"))
    return screen.display


def test_quitting_over_a_slow_line_sends_little_and_ends_on_a_full_bar(calls, remote_node):
    door, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT), "no menu"
    line.pump(0.3)  # a few frames of the spinner, read at once
    line.send(b"q")
    mark = len(line.received)
    # Before, the credits were followed by all hundred steps of the bar, 22 KB
    # or more than a minute and a half of this line.
    read_at_rate(line, RATE, lambda got: len(got) - mark > 4000 or got.endswith(RESET), 30)
    after = line.received[mark:]
    assert after.endswith(RESET), "the door did not end in time: %d bytes so far" % len(after)
    assert len(after) < 1500, "%d bytes for a quit over 2400 bps" % len(after)
    assert door.wait(10) == 0
    row = screen_of(line.received)[22]
    assert "Waiting: " + "\u00b1" * 20 + " 100% Complete" in row, "last screen: %r" % row


def test_spinner_stops_for_a_caller_who_does_not_read_and_hang_up_is_seen(calls, remote_node):
    door, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT), "no menu"
    line.pump(0.2)
    # The caller stops reading: what waits for it after a second is the frame
    # that was on its way, not a second of frames (25 of them, 425 bytes).
    time.sleep(1.0)
    waiting = b""
    while select.select([line.sock], [], [], 0)[0]:
        chunk = line.sock.recv(65536)
        if not chunk:
            break
        waiting += chunk
    assert len(waiting) <= 2 * FRAME, "%d bytes piled up unread" % len(waiting)
    # Then hangs up: the door still notices within a frame or so.
    t0 = time.time()
    line.hang_up()
    assert door.wait(5) == 0
    assert time.time() - t0 < 1.0, "the hang-up took %.2f s to be seen" % (time.time() - t0)

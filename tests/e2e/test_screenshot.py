"""scripts/screenshot, which takes the README's picture from a real run of
the door, still reaches the menu and draws the whole 80x25 screen: the wall
between its separators, the empty rows below it and the status line."""
import os
import subprocess

import pytest

import door_env

PIL = pytest.importorskip("PIL.Image", reason="scripts/screenshot draws with PIL (python3-pil)")

STATUS_BACKGROUND = (0xAA, 0x00, 0xAA)  # magenta


def test_the_screenshot_is_of_the_menu(scratch):
    out = os.path.join(scratch, "screen.png")
    r = subprocess.run([os.path.join(door_env.SOURCE_DIR, "scripts", "screenshot"),
                        door_env.default_binary(), out], capture_output=True, text=True,
                       timeout=90)
    assert r.returncode == 0, r.stdout + r.stderr
    image = PIL.open(out).convert("RGB")
    width, height = image.size
    assert width % 80 == 0 and height % 25 == 0, image.size
    cell_h = height // 25

    def row(n):
        """The pixels of screen row n (1 to 25)."""
        return list(image.crop((0, (n - 1) * cell_h, width, n * cell_h)).getdata())

    status = row(25)
    assert status.count(STATUS_BACKGROUND) > 0.5 * len(status), "no status line on row 25"
    for n in range(8, 14):  # the sample list's six one-liners
        assert any(p != (0, 0, 0) for p in row(n)), "row %d is empty" % n
    for n in range(15, 22):  # (the prompt on row 23 reaches a little above it)
        assert all(p == (0, 0, 0) for p in row(n)), "row %d is not empty" % n

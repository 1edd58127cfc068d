"""The first menu screen reaches the caller in one write call, for a code
page 437 caller and for a UTF-8 caller (/U) alike: the UTF-8 output adds no
system call (counted with strace, as bench/write_calls.sh does; a count,
never a time)."""
import os
import shutil
import sys

import pytest

from door_env import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import write_calls  # noqa: E402


@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
def test_first_screen_in_one_write_call_with_and_without_utf8(binary):
    cp437 = write_calls.first_screen(binary, list_bytes=write_calls.MIXED_LIST)
    utf8 = write_calls.first_screen(binary, ["/U"], list_bytes=write_calls.MIXED_LIST)
    assert cp437 is not None and utf8 is not None, "the menu never arrived"
    assert cp437["calls"] == 1, "code page 437: %d write calls" % cp437["calls"]
    assert utf8["calls"] == 1, "UTF-8: %d write calls" % utf8["calls"]
    # The same screen, only its upper half in UTF-8.
    assert b"Caf\x82 \xc9\xcd\xbb" in cp437["screen"], "the wall: %r" % cp437["screen"]
    assert utf8["screen"] == cp437["screen"].decode("cp437").encode("utf-8"), \
        "the UTF-8 screen is not the code page 437 one in UTF-8: %r" % utf8["screen"]

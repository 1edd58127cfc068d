"""The door under job control, in a tmux pane whose shell runs it in a
background process group (bash -c 'set -m; quipwal ... &'), as a BBS started
with "&" or one that gives each door a process group of its own does:

- with the caller on a socket, the door runs headless: it serves the caller,
  ends on the caller's quit, hang-up and SIGTERM, is never stopped, and the
  pane's terminal settings are as they were;
- with the caller's line on the pane itself, the first key read fails (the
  door may not read a terminal it is not in front of): the call ends as
  carrier lost, the log says why, and nothing hangs;
- a local run started with "&" in an interactive shell waits unseen, takes
  the terminal on "fg", leaves it alone once stopped and sent to the
  background, and takes it back on the next "fg"."""
import os
import shlex
import signal

import pytest

from door_env import DOOR_LOG, MENU_PROMPT, NAME_PROMPT, wait_for


def background(command, pid_file):
    """A bash that runs command as a background job (its process id written
    to pid_file, since the door may clear the pane) and reports on it."""
    script = ("set -m; before=$(stty -g); %s & pid=$!; echo $pid > %s; wait $pid; "
              "echo EXIT=$?; after=$(stty -g); [ \"$before\" = \"$after\" ] && echo MODES-KEPT; "
              "sleep 30" % (command, shlex.quote(pid_file)))
    return "bash -c %s" % shlex.quote(script)


@pytest.fixture
def job(tmux):
    """job(command, node) -> (Tmux, door's pid): command run in the background
    of a pane; the job is killed at teardown (tmux's own clean-up does not
    reach a process group of its own)."""
    pids = []

    def start(command, node):
        pid_file = os.path.join(node, "job.pid")
        t = tmux(background(command, pid_file), node)

        def read_pid():
            try:
                with open(pid_file) as f:
                    return int(f.read())
            except (OSError, ValueError):
                return None
        pid = wait_for(read_pid, 10)
        assert pid, "the job did not start: %r" % t.capture()
        pids.append(pid)
        return t, pid
    yield start
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass


def pane_value(t, key):
    for row in t.capture():
        if row.startswith(key + "="):
            return row[len(key) + 1:].strip()
    return None


def state_of(pid):
    """The process's state letter (R, S, T for stopped ...), or None once gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


@pytest.mark.parametrize("end", ["quit", "hang-up", "SIGTERM"])
def test_background_door_serves_a_socket_caller(binary, nodes, job, socket_caller, end):
    node = nodes.remote()
    caller = socket_caller()
    t, pid = job(caller.command(binary, ["/S", "/D" + node]), node)
    line = caller.accept()
    assert line.wait_for(MENU_PROMPT, 15), "the caller did not get the menu"
    line.wait_until(lambda: False, 0.5)
    assert state_of(pid) in ("R", "S"), "the door is stopped (state %r)" % state_of(pid)
    assert not t.shows(MENU_PROMPT), "the door painted a terminal it is not in front of"
    if end == "quit":
        line.send(b"Q")
    elif end == "hang-up":
        line.hang_up()
    else:
        os.kill(pid, signal.SIGTERM)
    done = line.read_while_waiting(lambda: pane_value(t, "EXIT") is not None, 15)
    assert done, "the door did not end: state %r" % state_of(pid)
    assert pane_value(t, "EXIT") == "0"
    assert wait_for(lambda: t.shows("MODES-KEPT"), 5), "the pane's terminal settings changed"


def test_background_door_on_its_own_terminal_ends_as_carrier_lost(binary, nodes, job):
    node = nodes.remote()
    t, pid = job("%s /S /D%s" % (shlex.quote(binary), shlex.quote(node)), node)
    assert t.wait_text(MENU_PROMPT, 15), "the caller's line (the pane) got no menu"
    t.send_literal("q")
    assert wait_for(lambda: pane_value(t, "EXIT") is not None, 10), \
        "the door did not end: state %r" % state_of(pid)
    assert pane_value(t, "EXIT") == "0"
    assert wait_for(lambda: t.shows("MODES-KEPT"), 5), "the pane's terminal settings changed"
    with open(os.path.join(node, DOOR_LOG), encoding="utf-8") as f:
        log = f.read()
    assert "caller's line lost: read failed: Input/output error (the door is not in its " \
           "terminal's foreground process group)" in log, log
    assert "end: hung up" in log, log


def test_local_run_in_and_out_of_the_foreground(binary, node, tmux):
    t = tmux("bash --norc --noprofile -i", node)
    t.send_literal("stty -g > before.txt; %s /L & echo $! > job.pid" % shlex.quote(binary))
    t.send("Enter")
    pid = wait_for(lambda: os.path.exists(os.path.join(node, "job.pid")) and
                   open(os.path.join(node, "job.pid")).read().strip(), 10)
    assert pid, "the job did not start"
    pid = int(pid)
    try:
        assert not t.wait_text(NAME_PROMPT, 1.5), "painted from the background"
        assert state_of(pid) in ("R", "S"), "the door is stopped (state %r)" % state_of(pid)
        t.send_literal("fg")
        t.send("Enter")
        assert t.wait_text(NAME_PROMPT, 5), "no name prompt after fg: %r" % t.capture()
        t.send("Enter")
        assert wait_for(lambda: MENU_PROMPT in t.capture()[22], 10), "no menu"
        os.kill(pid, signal.SIGSTOP)
        assert t.wait_text("Stopped", 5)
        t.send_literal("bg")
        t.send("Enter")
        assert wait_for(lambda: state_of(pid) in ("R", "S"), 5)
        # In the background the spinner no longer turns on the pane.
        first = t.capture()[22]
        assert not wait_for(lambda: t.capture()[22] != first, 1.0), "painted in the background"
        t.send_literal("fg")
        t.send("Enter")
        assert wait_for(lambda: MENU_PROMPT in t.capture()[22] and t.capture()[22] != first, 5), \
            "not painted again after fg: %r" % t.capture()
        t.send_literal("q")
        assert wait_for(lambda: state_of(pid) in (None, "Z"), 10), "the door did not end"
        t.send_literal("stty -g > after.txt")
        t.send("Enter")
        after = os.path.join(node, "after.txt")
        assert wait_for(lambda: os.path.exists(after) and os.path.getsize(after) > 0, 5)
        with open(os.path.join(node, "before.txt")) as b, open(after) as a:
            assert b.read() == a.read(), "the terminal's settings changed"
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

"""scripts/demo as a new user runs it: a call in which a one-liner is added,
the hub's wall after it, and a second call that shows the one-liner."""
import os
import subprocess

import hub_env


def test_the_demo_shows_a_new_one_liner_at_the_next_call(workdir, tmux):
    demo_dir = os.path.join(workdir, "demo")
    env = {"QUIPWAL_BUILD": hub_env.BUILD_DIR, "QUIPWAL_DEMO_DIR": demo_dir}
    pane = tmux("%s; echo DEMO-EXIT=$?; sleep 30" % os.path.join(hub_env.SOURCE_DIR, "scripts",
                                                                   "demo"),
                workdir, env=env, height=40)
    assert pane.wait_text("Enter your name", 60), pane.capture()
    pane.send("Enter")
    assert pane.wait_text("dd Oneliner", 15), pane.capture()
    pane.send_literal("a")
    assert pane.wait_text("Say what?", 10), pane.capture()
    pane.send_literal("Hello from the demo test")
    pane.send("Enter")
    assert pane.wait_text("Add this?", 10), pane.capture()
    pane.send_literal("y")
    pane.send("Enter")
    assert pane.wait_text("Call again?", 30), pane.capture()
    # The hub's wall after the call, newest first, holds the new one-liner.
    rows = pane.capture()
    first = next(i for i, row in enumerate(rows) if row.startswith("ID "))
    assert "Hello from t" in rows[first + 1], rows  # the list's columns wrap at 80
    pane.send_literal("y")
    pane.send("Enter")
    assert pane.wait_text("Enter your name", 15), pane.capture()
    pane.send("Enter")
    assert pane.wait_text("dd Oneliner", 15), pane.capture()
    wall = pane.capture()
    top = next(i for i, row in enumerate(wall) if row.startswith(" " + "-" * 75))
    assert wall[top + 1].startswith("Hello from the demo test[Sam Sysop]"), wall
    pane.send_literal("q")
    assert pane.wait_text("Call again?", 30), pane.capture()
    pane.send_literal("n")
    pane.send("Enter")
    assert pane.wait_text("DEMO-EXIT=0", 15), pane.capture()
    # The hub was stopped with the demo.
    hub = os.path.join(hub_env.BUILD_DIR, "src", "hub", "quipwal-hub")
    left = subprocess.run(["pgrep", "-f", hub + " --db " + demo_dir], capture_output=True)
    assert left.returncode == 1, "the demo's hub still runs"

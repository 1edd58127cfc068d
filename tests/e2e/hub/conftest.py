"""Fixtures of the hub's end-to-end tests (self-contained: see hub_env.py)."""
import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub_env  # noqa: E402


@pytest.fixture
def workdir():
    """A fresh directory, removed afterwards."""
    d = tempfile.mkdtemp(prefix="quipwal-hub-e2e-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def db(workdir):
    """The path of a new hub database (not yet created)."""
    return os.path.join(workdir, "hub.sqlite")


@pytest.fixture
def start_hub(db):
    """start_hub(*serve_args, db=...) starts quipwal-hub serve; every hub is killed at the end."""
    hubs = []

    def start(*args, database=None):
        hub = hub_env.Hub(database or db, *args)
        hubs.append(hub)
        return hub

    yield start
    for hub in hubs:
        hub.close()


@pytest.fixture
def tmux():
    """tmux(command, cwd) runs a command in a detached tmux session, killed at the end."""
    sessions = []

    def start(command, cwd, **kw):
        t = hub_env.Tmux(command, cwd, **kw)
        sessions.append(t)
        return t

    yield start
    for t in sessions:
        t.close()

"""Where the tree and the door under test are, the door's texts that many
tests wait for, and the one polling wait."""
import os
import socket
import time

SOURCE_DIR = os.environ.get(
    "QUIPWAL_SOURCE_DIR",
    os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")

# Texts of the door that many tests wait for.
RESET = b"\x1b[0m"
MENU_PROMPT = "dd Oneliner"
# The door log in the node directory.
DOOR_LOG = "quipwal.log"
EDITOR_PROMPT = "Say what?"
NAME_PROMPT = "Enter your name"
# The socket a running door is watched by, in its node directory.
WATCH_SOCKET = ".quipwal.sock"


def default_binary():
    """The door under test: QUIPWAL_BINARY (set by the ctest registration),
    else the release build at the top of the tree."""
    return os.path.abspath(os.environ.get("QUIPWAL_BINARY",
                                          os.path.join(SOURCE_DIR, "build", "quipwal")))


def build_setting(binary, name):
    """A CMake cache setting of the build the binary lies in ("" when unknown)."""
    try:
        with open(os.path.join(os.path.dirname(binary), "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns something true; returns it, or the last value at the timeout."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on just now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

"""The door kit as a door author uses it: installed by `cmake --install` into
a prefix of its own, the example door (examples/hello-door) built out of the
tree against it, once with its CMake package and once with pkg-config, and
each build called as a BBS calls a door: /S on a socketpair, the caller's
screen, the caller's keys, the exit code and the door log's lines."""
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import door_env  # noqa: E402

BUILD_DIR = os.environ["QUIPWAL_BUILD_DIR"]
EXAMPLE = os.path.join(door_env.SOURCE_DIR, "examples", "hello-door")


def run(argv, **kw):
    done = subprocess.run(argv, capture_output=True, text=True, **kw)
    assert done.returncode == 0, "%s failed:\n%s%s" % (" ".join(argv), done.stdout, done.stderr)
    return done


@pytest.fixture(scope="module")
def doors():
    """{"cmake": binary, "pkg-config": binary, "prefix": the kit's}, built
    against the kit installed in a temporary prefix."""
    work = tempfile.mkdtemp(prefix="quipwal-kit-")
    prefix = os.path.join(work, "prefix")
    run(["cmake", "--install", BUILD_DIR, "--prefix", prefix])
    # Only what the kit installs is the door author's: no source tree, no build tree.
    source = os.path.join(work, "hello-door")
    shutil.copytree(EXAMPLE, source)
    build = os.path.join(work, "build")
    run(["cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix])
    run(["cmake", "--build", build])
    pc_dirs = [os.path.join(root) for root, _, files in os.walk(prefix)
               if "quipwal-doorkit.pc" in files]
    assert len(pc_dirs) == 1, pc_dirs
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dirs[0])
    flags = run(["pkg-config", "--cflags", "--libs", "quipwal-doorkit"], env=env).stdout.split()
    by_pkg_config = os.path.join(work, "hello-door-pc")
    run(["c++", "-std=c++20", "-o", by_pkg_config, os.path.join(source, "hello_door.cpp")] + flags)
    yield {"cmake": os.path.join(build, "hello-door"), "pkg-config": by_pkg_config,
           "prefix": prefix}
    shutil.rmtree(work, ignore_errors=True)


def test_each_installed_header_stands_alone(doors):
    """Every public header compiles by itself from the installed prefix: it
    needs nothing but the other installed headers and the standard library."""
    include = os.path.join(doors["prefix"], "include")
    headers = sorted(os.listdir(os.path.join(include, "quipwal")))
    assert "doorkit.h" in headers and len(headers) > 1, headers
    for header in headers:
        r = subprocess.run(["c++", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                            "-I" + include, "-x", "c++", "-"],
                           input='#include "quipwal/%s"\n' % header, capture_output=True,
                           text=True, timeout=60)
        assert r.returncode == 0, "%s:\n%s" % (header, r.stderr)


@pytest.fixture
def node():
    d = tempfile.mkdtemp(prefix="quipwal-kit-node-")
    door_env.write_lines(os.path.join(d, "hello.cfg"), ["Hello Test BBS", "Sam Sysop", "DOOR32.SYS", "0"])
    door_env.write_door32(d, 2, 0, name="Jane Caller", alias="Jinx")
    yield d
    shutil.rmtree(d, ignore_errors=True)


# (build, the caller's answers, what the goodbye says, the answer the door gives)
CALLS = [
    ("cmake", b"y\r", b"Ann\r", "Goodbye, Ann.", "Glad to hear it."),
    ("pkg-config", b"n\r", b"\r", "Goodbye, Jinx.", "Sorry to hear it."),
]


@pytest.mark.parametrize("build,answer,name,goodbye,reply", CALLS)
def test_a_call_to_the_example_door(doors, node, build, answer, name, goodbye, reply):
    door, line = door_env.start_on_socketpair(doors[build], ["/S", "/D" + node], node, screen=True)
    try:
        assert line.wait_until(lambda: line.shows("Had a good day?")), line.display
        assert line.shows("Hello, Jinx, welcome to Hello Test BBS!"), line.display
        assert line.shows("You are on node 1 with 60 minutes left."), line.display
        line.send(answer)
        assert line.wait_until(lambda: line.shows("Your name for the wall:")), line.display
        assert line.shows(reply), line.display
        line.send(name)
        assert line.wait_until(lambda: line.shows(goodbye)), line.display
        line.send(b"x")
        assert door.wait(15) == 0, door.stderr_text()
        log = door_env.door_log_text(node)
        assert "start: Jinx, remote on" in log, log
        assert "quit" in log.splitlines()[-1], log
    finally:
        door.close()
        line.close()


def test_the_kit_answers_the_sysops_commands(doors, node):
    version = subprocess.run([doors["cmake"], "--version"], capture_output=True, text=True)
    assert (version.returncode, version.stdout) == (0, "hello-door 1.0\n")
    door, line = door_env.start_on_socketpair(doors["cmake"], ["/S", "/D" + node], node, screen=True)
    try:
        assert line.wait_until(lambda: line.shows("Had a good day?")), line.display
        # The sysop's node list asks the running door, as for any door of the kit.
        nodes = subprocess.run([doors["cmake"], "--nodes", node], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=30)
        assert nodes.returncode == 0 and nodes.stdout.startswith("node 1: Jinx, 60 minutes left"), nodes
        line.hang_up()
        door.wait(15)
        assert "hung up" in door_env.door_log_text(node).splitlines()[-1], door_env.door_log_text(node)
    finally:
        door.close()
        line.close()

"""The first run of scripts/demo and scripts/test on a fresh machine:
scripts/install-packages installs what scripts/packages.txt lists (as root
with apt-get) or names it and stops, and the demo configures a build
directory again when a failed configure left it without a build system.
dpkg-query, apt-get, id and cmake are stand-ins on PATH that say what they
were asked; the real run on an empty Debian root is by hand."""
import os
import pathlib
import re
import subprocess

import pytest

SOURCE_DIR = os.environ.get("QUIPWAL_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPTS = os.path.join(SOURCE_DIR, "scripts")

FAKES = {
    # Installed: the packages in $FAKE_INSTALLED, for this architecture;
    # those in $FAKE_FOREIGN only for another one.
    "dpkg-query": r'''#!/bin/sh
for pkg; do :; done
for p in $FAKE_INSTALLED; do [ "$p" = "$pkg" ] && { echo "amd64 installed"; exit 0; }; done
for p in $FAKE_FOREIGN; do [ "$p" = "$pkg" ] && { echo "arm64 installed"; exit 0; }; done
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
''',
    # This machine is amd64; $FAKE_ARCHES are the foreign ones it knows.
    "dpkg": '#!/bin/sh\ncase "$1" in\n'
            '  --print-architecture) echo amd64;;\n'
            '  --print-foreign-architectures) for a in $FAKE_ARCHES; do echo "$a"; done;;\n'
            '  *) echo "dpkg $*" >>"$FAKE_LOG";;\nesac\n',
    "id": '#!/bin/sh\necho "$FAKE_UID"\n',
    "apt-get": '#!/bin/sh\necho "apt-get $*" >>"$FAKE_LOG"\n'
               'case "$FAKE_APT_FAILS $*" in "1 "*" install "*)\n'
               '  echo "E: Unable to locate package"; exit 100;; esac\n',
    # A configure writes nothing; a build stops the demo there.
    "cmake": '#!/bin/sh\necho "cmake $*" >>"$FAKE_LOG"\n'
             'case " $* " in *" --build "*) echo "the build stops here"; exit 1;; esac\n',
}


def packages(*purposes):
    with open(os.path.join(SCRIPTS, "packages.txt")) as f:
        lines = dict(line.split(":", 1) for line in f if re.match(r"^[a-z]+:", line))
    return [p for purpose in purposes for p in lines[purpose].split()]


@pytest.fixture
def machine(scratch):
    """Runs a command with the stand-ins first on PATH; returns the result
    and the lines the stand-ins logged."""
    fakes = pathlib.Path(scratch, "bin")
    fakes.mkdir()
    for name, text in FAKES.items():
        (fakes / name).write_text(text)
        (fakes / name).chmod(0o755)
    log = pathlib.Path(scratch, "log")

    def run(argv, uid=1000, installed=(), foreign=(), apt_fails=False, **env):
        log.write_text("")
        full = dict(os.environ, PATH="%s:%s" % (fakes, os.environ["PATH"]), FAKE_LOG=str(log),
                    FAKE_UID=str(uid), FAKE_INSTALLED=" ".join(installed),
                    FAKE_FOREIGN=" ".join(foreign), FAKE_APT_FAILS="1" if apt_fails else "0",
                    **env)
        r = subprocess.run(argv, capture_output=True, text=True, env=full, timeout=30,
                           stdin=subprocess.DEVNULL)
        return r, log.read_text().splitlines()

    return run


INSTALL = os.path.join(SCRIPTS, "install-packages")


@pytest.mark.parametrize("uid, installed, foreign, apt_fails, code, apt, named", [
    # Everything there: nothing to say, nothing to do.
    (1000, packages("door", "hub"), (), False, 0, [], None),
    # Missing and not root: named, with the command to install them.
    (1000, ["cmake", "make"], (), False, 1, [], ["g++"] + packages("hub")),
    # Installed only for another architecture counts as missing.
    (1000, ["cmake", "make"] + packages("hub"), ["g++"], False, 1, [], ["g++"]),
    # Root: apt-get installs just the missing ones.
    (0, ["cmake", "make"], (), False, 0,
     ["update", "install -y g++ " + " ".join(packages("hub"))], None),
    (0, [], (), True, 2, ["update", "install -y " + " ".join(packages("door", "hub"))], None),
])
def test_install_packages(machine, uid, installed, foreign, apt_fails, code, apt, named):
    r, log = machine([INSTALL, "scripts/demo", "door", "hub"], uid=uid, installed=installed,
                     foreign=foreign, apt_fails=apt_fails)
    assert r.returncode == code, r.stderr
    assert [re.sub(r"^apt-get (-o \S+ )?-qq ", "", line) for line in log] == apt
    if named is not None:
        missing = " ".join(named)
        assert "scripts/demo: these Debian packages are missing: %s\n" % missing in r.stderr
        assert "sudo apt-get install %s\n" % missing in r.stderr
    elif code == 2:
        assert "E: Unable to locate package" in r.stderr, r.stderr
        assert "scripts/demo: apt-get could not install" in r.stderr
    else:
        assert r.stderr == ""


# The hub's packages for arm64 (a cross build), pkgconf already there for
# arm64, the others only for this machine.
@pytest.mark.parametrize("uid, known, code, added", [
    # Not root: named for arm64, with the commands that add the architecture.
    (1000, "", 1, False),
    # Root: dpkg learns of arm64 before apt-get runs, unless it knows it.
    (0, "", 0, True),
    (0, "arm64", 0, False),
])
def test_install_packages_for_another_architecture(machine, uid, known, code, added):
    hub = packages("hub")
    wanted = " ".join(p + ":arm64" for p in hub if p != "pkgconf")
    r, log = machine([INSTALL, "--arch", "arm64", "scripts/test", "hub"], uid=uid,
                     installed=[p for p in hub if p != "pkgconf"], foreign=["pkgconf"],
                     FAKE_ARCHES=known)
    assert r.returncode == code, r.stderr
    if uid:
        assert log == []
        assert "scripts/test: these Debian packages are missing: %s\n" % wanted in r.stderr
        assert "sudo dpkg --add-architecture arm64 && sudo apt-get update && " \
               "sudo apt-get install %s\n" % wanted in r.stderr, r.stderr
    else:
        assert [re.sub(r"^apt-get (-o \S+ )?-qq ", "", line) for line in log] == \
            (["dpkg --add-architecture arm64"] if added else []) + \
            ["update", "install -y " + wanted]


def test_a_package_of_two_purposes_is_named_once(machine):
    r, _ = machine([INSTALL, "scripts/test", "test", "screenshot"])
    assert r.returncode == 1
    named = re.search(r"missing: (.*)\n", r.stderr).group(1).split()
    assert sorted(named) == sorted(set(packages("test", "screenshot"))), named


def test_an_unknown_purpose_is_an_error(machine):
    r, _ = machine([INSTALL, "scripts/test", "door", "docs"])
    assert r.returncode == 2 and 'no packages for "docs"' in r.stderr


# What a build directory holds -> the cmake commands the demo runs before
# its build stops it.
@pytest.mark.parametrize("files, configures", [
    ((), True),                                  # no build directory yet
    (("CMakeCache.txt",), True),                 # a configure that failed
    (("CMakeCache.txt", "Makefile"), False),     # a configured build
    (("CMakeCache.txt", "build.ninja"), False),  # configured for Ninja
])
def test_the_demo_configures_a_build_directory_without_a_build_system(machine, scratch, files,
                                                                      configures):
    build = pathlib.Path(scratch) / "build"
    for name in files:
        build.mkdir(exist_ok=True)
        (build / name).write_text("QUIPWAL_HUB:BOOL=ON\n" if name == "CMakeCache.txt" else "")
    r, log = machine([os.path.join(SCRIPTS, "demo")], installed=packages("door", "hub", "run"),
                     QUIPWAL_BUILD=str(build), QUIPWAL_DEMO_DIR=str(pathlib.Path(scratch) / "demo"))
    assert r.returncode == 1 and "the build stops here" in r.stderr, r.stdout + r.stderr
    expected = ["cmake -S %s -B %s -DCMAKE_BUILD_TYPE=Release" % (SOURCE_DIR, build)] \
        if configures else []
    assert log[:-1] == expected
    assert log[-1].startswith("cmake --build %s --target quipwal" % build), log


def test_the_demo_names_the_missing_packages_and_stops(machine, scratch):
    r, log = machine([os.path.join(SCRIPTS, "demo")], installed=packages("door"),
                     QUIPWAL_BUILD=str(pathlib.Path(scratch) / "build"),
                     QUIPWAL_DEMO_DIR=str(pathlib.Path(scratch) / "demo"))
    assert r.returncode == 1
    assert "missing: %s\n" % " ".join(packages("hub", "run")) in r.stderr, r.stderr
    assert log == [], "cmake ran: %r" % log
    assert not os.path.exists(pathlib.Path(scratch) / "build")


def test_a_demo_build_without_the_hub_needs_no_hub_packages(machine, scratch):
    build = pathlib.Path(scratch) / "build"
    build.mkdir()
    (build / "CMakeCache.txt").write_text("QUIPWAL_HUB:BOOL=OFF\n")
    (build / "Makefile").write_text("")
    r, log = machine([os.path.join(SCRIPTS, "demo")], installed=packages("door", "run"),
                     QUIPWAL_BUILD=str(build), QUIPWAL_DEMO_DIR=str(pathlib.Path(scratch) / "demo"))
    assert "missing" not in r.stderr and "the build stops here" in r.stderr, r.stderr
    assert len(log) == 1 and log[0].startswith("cmake --build %s --target quipwal -j" % build), log


def test_the_package_builds_with_the_packages_the_scripts_install():
    """debian/control's Build-Depends name what scripts/packages.txt lists to
    build the door and the hub (make comes with build-essential there)."""
    with open(os.path.join(SOURCE_DIR, "debian", "control")) as f:
        control = f.read()
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", control, re.M).group(1)
    names = {re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in field.split(",") if d.strip()}
    assert names - {"debhelper-compat"} == set(packages("door", "hub")) - {"make"}

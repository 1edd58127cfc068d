"""The Debian packages, built from the tree as a sysop would build them
(scripts/package), for this machine and cross-built for arm64: quipwal (the
door and its scripts), quipwal-hub (the hub as a service) and
quipwal-doorkit-dev (the door kit). Their names, versions and relations,
file lists, owners and permissions, lintian, the paths the documents name,
and the programs they hold, run from a scratch root they were extracted
into (the door's --version and a short call on /S, the door script's
log-free failure on a missing node, the hub's --help, the example door
built against the kit's package and called); the arm64 ones under
qemu-user. test_install.py installs them."""
import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

import deb_env
from deb_env import PACKAGES, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import door_env  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("dpkg-buildpackage"),
                                reason="not a Debian system (no dpkg-buildpackage)")

# The paths outside /usr/share/doc and bin/ that the hub's package sets up,
# as the documents name them.
SERVICE_PATHS = re.compile(r"(?<![\w/.-])/(?:etc/quipwal-hub/[\w.-]*[\w-]|lib/systemd/system/"
                           r"quipwal-hub\.service|usr/lib/sysusers\.d/[\w.-]*[\w-])")


@pytest.fixture(scope="module", params=list(deb_env.EMULATORS))
def built(request, packages_for):
    return packages_for(request.param)


def test_names_versions_and_relations(built):
    version = deb_env.package_version()
    assert sorted(built.debs) == sorted(PACKAGES), "built: %r" % built.debs
    for name, deb in built.debs.items():
        want = PACKAGES[name]
        assert os.path.basename(deb) == "%s_%s_%s.deb" % (name, version, built.arch)
        assert deb_env.field(deb, "Architecture") == built.arch
        assert deb_env.field(deb, "Version") == version
        depends = deb_env.relation_names(deb_env.field(deb, "Depends"))
        for needed in want["depends"]:
            assert any(d.startswith(needed) for d in depends), "%s: %s in %r" % (name, needed,
                                                                              depends)
        for unwanted in want["not_depends"]:
            assert not any(d.startswith(unwanted) for d in depends), "%s: %r" % (name, depends)
        assert deb_env.field(deb, "Suggests") == want["suggests"], name
        if "multi_arch" in want:
            assert deb_env.field(deb, "Multi-Arch") == want["multi_arch"], name


def test_files_owners_and_permissions(built):
    for name, deb in built.debs.items():
        want = PACKAGES[name]
        doc = "usr/share/doc/%s/" % name
        files = deb_env.contents(deb)
        regular = {p for p in files if not p.endswith("/")}
        docs = {p[len(doc):].removesuffix(".gz") for p in regular if p.startswith(doc)}
        assert docs == set(want["docs"]) | {"copyright", "changelog.Debian"}, \
            "%s's documents: %r" % (name, sorted(docs))
        expected = set(want["programs"]) | deb_env.other_files(name, built.arch) | {
            "usr/share/man/man1/%s.1.gz" % page for page in want["man"]} | {
            "usr/share/lintian/overrides/" + name}
        others = {p for p in regular if not p.startswith(doc)}
        assert others == expected, "%s's files: %r" % (name, sorted(others))
        for path, (mode, owner) in files.items():
            assert owner == "root/root", "%s owned by %s" % (path, owner)
            if path.endswith("/"):
                assert mode == "drwxr-xr-x", "%s is %s" % (path, mode)
            elif path in want["programs"]:
                assert mode == "-rwxr-xr-x", "%s is %s" % (path, mode)
            else:
                assert mode == "-rw-r--r--", "%s is %s" % (path, mode)


def test_man_pages_and_copyright(built):
    version = deb_env.project_version()
    for name, want in PACKAGES.items():
        for page in want["man"]:
            with gzip.open(os.path.join(built.root, "usr/share/man/man1/%s.1.gz" % page), "rt",
                           encoding="utf-8") as f:
                first = f.readline()
            assert '"quipwal %s"' % version in first, "%s: %r" % (page, first)
        with open(os.path.join(built.root, "usr/share/doc", name, "copyright")) as f:
            assert f.readline().strip() == \
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def test_the_licence_in_the_copyright_file(built):
    """debian/copyright gives LICENSE's terms, holder and year for every file."""
    with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
        licence = f.read()
    with open(os.path.join(built.root, "usr/share/doc/quipwal/copyright")) as f:
        paragraphs = f.read().split("\n\n")
    files = next(p for p in paragraphs if p.startswith("Files: *\n"))
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    assert files.splitlines()[1:] == ["Copyright: " + holder, "License: Expat"], files
    text = next(p for p in paragraphs if p.startswith("License: Expat\n"))
    body = "\n".join("" if line == " ." else line[1:] for line in text.splitlines()[1:])
    assert body.strip() == licence[licence.index("Permission is hereby granted"):].strip()


def test_the_documents_name_files_the_packages_have(built):
    """Every /usr/... path the documents name is in a package as named (a
    document Debian compressed is named with its .gz), and so are the
    service's paths they name (its settings, unit and user); the unit runs
    the packaged hub with the packaged settings."""
    root = built.root
    named = door_env.documented_paths("/usr")
    assert ("docs/wiring.md", "/usr/share/doc/quipwal/quipwal.cfg") in named, named
    assert ("docs/quipwal-hub.1", "/usr/share/doc/quipwal-hub/hub.md.gz") in named, named
    for document in door_env.DOCUMENTS:
        with open(os.path.join(SOURCE_DIR, document), encoding="utf-8") as f:
            text = f.read().replace("\\-", "-")
        named += [(document, m.group(0)) for m in SERVICE_PATHS.finditer(text)]
    assert ("docs/hub.md", "/etc/quipwal-hub/hub.conf") in named, named
    missing = [(doc, path) for doc, path in named if not os.path.exists(root + path)]
    assert not missing, "named but not in a package: %r" % missing
    with open(os.path.join(root, "lib/systemd/system/quipwal-hub.service")) as f:
        start = re.search(r"^ExecStart=(.*)$", f.read(), re.M).group(1)
    argv = shlex.split(start)
    assert argv[0] == "/usr/bin/quipwal-hub" and "serve" in argv, argv
    assert argv[argv.index("--config") + 1] == "/etc/quipwal-hub/hub.conf", argv


def test_lintian_finds_no_errors_or_warnings(built):
    if not shutil.which("lintian"):
        pytest.fail("lintian is not installed (Debian package lintian)", pytrace=False)
    r = subprocess.run(["lintian", "--fail-on", "none"] + sorted(built.debs.values()),
                       capture_output=True, text=True, timeout=600)
    bad = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert not bad, "lintian:\n" + "\n".join(bad)


def test_the_extracted_programs_run(built):
    root = built.root
    version = deb_env.project_version()
    r = subprocess.run(built.command("usr/bin/quipwal", "--version"), capture_output=True,
                       text=True, timeout=10)
    assert (r.returncode, r.stdout) == (0, "quipwal %s\n" % version)
    r = subprocess.run(built.command("usr/bin/quipwal-hub", "--version"),
                       capture_output=True, text=True, timeout=10)
    assert r.returncode == 0 and r.stdout.strip() == "quipwal-hub %s" % version, r.stdout
    # The package's hub: without --db, the service's database.
    r = subprocess.run(built.command("usr/bin/quipwal-hub", "--help"), capture_output=True,
                       text=True, timeout=10)
    assert r.returncode == 0 and "serve" in r.stdout, r.stdout + r.stderr
    assert "database [/var/lib/quipwal-hub/hub.sqlite]" in r.stdout, r.stdout
    r = subprocess.run([os.path.join(root, "usr/bin/quipwal-door"), "--version"],
                       capture_output=True, text=True, timeout=10)
    assert (r.returncode, r.stdout) == (0, "quipwal-door %s\n" % version), r
    # The door script names a missing node directory and ends with 1.
    env = dict(os.environ, QUIPWAL_HOME=os.path.join(root, "no-such-home"))
    r = subprocess.run([os.path.join(root, "usr/bin/quipwal-door"), "1"], capture_output=True,
                       text=True, env=env, timeout=10)
    assert r.returncode == 1 and "no node directory" in r.stderr, r.stderr


def test_a_short_call_on_standard_input_and_output(built):
    node = door_env.remote_node(prefix="quipwal-deb-node-")
    try:
        door, *args = built.command("usr/bin/quipwal", "/S", "/D" + node)
        d, line = door_env.start_on_socketpair(door, args, node)
        try:
            assert line.wait_for(door_env.MENU_PROMPT), "no menu: %r" % line.received[-300:]
            line.send(b"q")
            assert line.wait_for(door_env.RESET, 10), "no end of the call"
            assert d.wait(10) == 0
        finally:
            line.close()
            d.close()
    finally:
        shutil.rmtree(node, ignore_errors=True)


# The cross compiler of each architecture packaged ("c++" for this machine's).
COMPILERS = {deb_env.NATIVE: "c++", "arm64": "aarch64-linux-gnu-g++"}


def test_the_example_door_builds_against_the_kit_package(built, tmp_path):
    """The example door in the kit's package, built here against the
    package's files alone: with pkg-config (the extracted root as the
    sysroot; the arm64 one by the cross compiler), and natively with its
    own CMakeLists.txt and the package's CMake package; each build then
    takes a call on /S (the arm64 one under qemu-user)."""
    root = built.root
    example = os.path.join(root, "usr/share/doc/quipwal-doorkit-dev/examples/hello-door")
    compiler = COMPILERS[built.arch]
    if not shutil.which(compiler):
        pytest.fail("%s is not installed (crossbuild-essential-%s)" % (compiler, built.arch),
                    pytrace=False)
    env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=root, PKG_CONFIG_LIBDIR=os.path.join(
        root, "usr/lib", deb_env.multiarch(built.arch), "pkgconfig"))
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "quipwal-doorkit"], env=env,
                           capture_output=True, text=True, check=True).stdout.split()
    doors = [str(tmp_path / "hello-pc")]
    r = subprocess.run([compiler, "-std=c++20", "-o", doors[0],
                        os.path.join(example, "hello_door.cpp")] + flags,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    if built.arch == deb_env.NATIVE:
        build = str(tmp_path / "build")
        for step in (["cmake", "-S", example, "-B", build, "-DCMAKE_PREFIX_PATH=" + root + "/usr"],
                     ["cmake", "--build", build]):
            r = subprocess.run(step, capture_output=True, text=True, timeout=300)
            assert r.returncode == 0, r.stdout + r.stderr
        doors.append(os.path.join(build, "hello-door"))
    node = str(tmp_path / "node")
    os.mkdir(node)
    door_env.write_lines(os.path.join(node, "hello.cfg"), ["Kit BBS", "Sam Sysop", "DOOR32.SYS", "0"])
    door_env.write_door32(node, 2, 0, alias="Jinx")
    for binary in doors:
        door, *args = deb_env.EMULATORS[built.arch] + [binary, "/S", "/D" + node]
        d, line = door_env.start_on_socketpair(door, args, node, screen=True)
        try:
            assert line.wait_until(lambda: line.shows("Had a good day?")), line.display
            assert line.shows("Hello, Jinx, welcome to Kit BBS!"), line.display
            line.send(b"y\r")
            assert line.wait_until(lambda: line.shows("Your name for the wall:")), line.display
            line.send(b"Ann\r")
            assert line.wait_until(lambda: line.shows("Goodbye, Ann.")), line.display
            line.send(b"x")
            assert d.wait(30) == 0, d.stderr_text()
        finally:
            line.close()
            d.close()

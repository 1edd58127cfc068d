"""The Debian package, built from the tree as a sysop would build it
(scripts/package), for this machine and cross-built for arm64: its file
list, owners and permissions, its control fields, lintian, and the programs
it holds, run from a scratch root that it was extracted into (the door's
--version and a short call on /S, the door script's log-free failure on a
missing node, the hub's --help); the arm64 ones under qemu-user."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUIPWAL_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import door_env  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("dpkg-buildpackage"),
                                reason="not a Debian system (no dpkg-buildpackage)")

EXECUTABLE = ("usr/bin/quipwal", "usr/bin/quipwal-door", "usr/bin/quipwal-direct", "usr/bin/quipwal-hub")
MAN_PAGES = ("usr/share/man/man1/quipwal.1.gz", "usr/share/man/man1/quipwal-door.1.gz",
             "usr/share/man/man1/quipwal-direct.1.gz",
             "usr/share/man/man1/quipwal-hub.1.gz")
DOC = "usr/share/doc/quipwal/"
# Documents over 4 KB are gzipped, as Debian does; the rest stay as they are.
DOCS = ("README.md", "wiring.md", "hub.md", "copyright", "changelog.Debian.gz", "quipwal.cfg",
        "oneliners.xml", "DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF", "quipwal-direct.sh",
        "quipwal-door.sh", "quipwal-door.bat", "quipwal-hub.service")
OTHER = ("usr/share/lintian/overrides/quipwal",)

NATIVE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                        check=True).stdout.strip() if shutil.which("dpkg") else ""
# The architectures packaged (this machine's and arm64), and what runs a
# program of each here.
EMULATORS = {NATIVE: []}
EMULATORS.setdefault("arm64", ["qemu-aarch64-static"])


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(quipwal VERSION ([0-9.]+)", f.read()).group(1)


class Package:
    """A built package: its architecture, its file, the root it was extracted into."""

    def __init__(self, arch, deb, root):
        self.arch, self.deb, self.root = arch, deb, root

    def command(self, path, *args):
        """The command line that runs the package's program path here."""
        return EMULATORS[self.arch] + [os.path.join(self.root, path)] + list(args)


@pytest.fixture(scope="module", params=list(EMULATORS))
def package(request):
    arch = request.param
    work = tempfile.mkdtemp(prefix="quipwal-deb-")
    try:
        r = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), "--arch", arch,
                            work], capture_output=True, text=True, timeout=1200)
        assert r.returncode == 0, "scripts/package --arch %s failed:\n%s%s" % (
            arch, r.stdout, r.stderr)
        deb = r.stdout.strip().splitlines()[-1]
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
        yield Package(arch, deb, root)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def contents(deb):
    """{path: (mode text, owner)} of the package's data, directories ending in /."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    out = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        out[(path[2:] if path.startswith("./") else path) or "./"] = (mode, owner)
    return out


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_name_version_and_dependencies(package):
    deb = package.deb
    version = project_version()
    assert os.path.basename(deb) == "quipwal_%s-1_%s.deb" % (version, package.arch)
    assert field(deb, "Architecture") == package.arch
    assert field(deb, "Version") == version + "-1"
    depends = [d.strip().split(" ")[0] for d in field(deb, "Depends").split(",")]
    assert "curl" in depends, "the door script's curl: %r" % depends
    assert "libc6" in depends, "no shared library dependencies from dpkg-shlibdeps: %r" % depends


def test_files_owners_and_permissions(package):
    files = contents(package.deb)
    regular = {p: m for p, m in files.items() if not p.endswith("/")}
    doc_names = {p[len(DOC):].removesuffix(".gz") if p != DOC + "changelog.Debian.gz"
                 else "changelog.Debian.gz" for p in regular if p.startswith(DOC)}
    assert doc_names == {d.removesuffix(".gz") if d != "changelog.Debian.gz" else d
                         for d in DOCS}, "documents: %r" % sorted(doc_names)
    others = {p for p in regular if not p.startswith(DOC)}
    assert others == set(EXECUTABLE + MAN_PAGES + OTHER), "files: %r" % sorted(others)
    for path, (mode, owner) in files.items():
        assert owner == "root/root", "%s owned by %s" % (path, owner)
        if path.endswith("/"):
            assert mode == "drwxr-xr-x", "%s is %s" % (path, mode)
        elif path in EXECUTABLE:
            assert mode == "-rwxr-xr-x", "%s is %s" % (path, mode)
        else:
            assert mode == "-rw-r--r--", "%s is %s" % (path, mode)


def test_man_pages_and_copyright(package):
    root = package.root
    version = project_version()
    for page in MAN_PAGES:
        with gzip.open(os.path.join(root, page), "rt", encoding="utf-8") as f:
            first = f.readline()
        assert '"quipwal %s"' % version in first, "%s: %r" % (page, first)
    with open(os.path.join(root, DOC, "copyright")) as f:
        assert f.readline().strip() == \
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def test_the_licence_in_the_copyright_file(package):
    """debian/copyright gives LICENSE's terms, holder and year for every file."""
    root = package.root
    with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
        licence = f.read()
    with open(os.path.join(root, DOC, "copyright")) as f:
        paragraphs = f.read().split("\n\n")
    files = next(p for p in paragraphs if p.startswith("Files: *\n"))
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    assert files.splitlines()[1:] == ["Copyright: " + holder, "License: Expat"], files
    text = next(p for p in paragraphs if p.startswith("License: Expat\n"))
    body = "\n".join("" if line == " ." else line[1:] for line in text.splitlines()[1:])
    assert body.strip() == licence[licence.index("Permission is hereby granted"):].strip()


def test_the_documents_name_files_the_package_has(package):
    """Every /usr/... path the documents name is in the package as named (a
    document Debian compressed is named with its .gz), and the example
    systemd unit runs the packaged hub."""
    root = package.root
    named = door_env.documented_paths("/usr")
    assert ("docs/wiring.md", "/usr/share/doc/quipwal/quipwal.cfg") in named, named
    missing = [(doc, path) for doc, path in named if not os.path.exists(root + path)]
    assert not missing, "named but not in the package: %r" % missing
    with open(os.path.join(root, DOC, "quipwal-hub.service")) as f:
        assert "\nExecStart=/usr/bin/quipwal-hub --db " in f.read()


def test_lintian_finds_no_errors_or_warnings(package):
    if not shutil.which("lintian"):
        pytest.fail("lintian is not installed (Debian package lintian)", pytrace=False)
    r = subprocess.run(["lintian", "--fail-on", "none", package.deb], capture_output=True,
                       text=True, timeout=600)
    bad = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert not bad, "lintian:\n" + "\n".join(bad)


def test_the_extracted_programs_run(package):
    root = package.root
    version = project_version()
    r = subprocess.run(package.command("usr/bin/quipwal", "--version"), capture_output=True,
                       text=True, timeout=10)
    assert (r.returncode, r.stdout) == (0, "quipwal %s\n" % version)
    r = subprocess.run(package.command("usr/bin/quipwal-hub", "--version"),
                       capture_output=True, text=True, timeout=10)
    assert r.returncode == 0 and r.stdout.strip() == "quipwal-hub %s" % version, r.stdout
    r = subprocess.run(package.command("usr/bin/quipwal-hub", "--help"), capture_output=True,
                       text=True, timeout=10)
    assert r.returncode == 0 and "serve" in r.stdout, r.stdout + r.stderr
    r = subprocess.run([os.path.join(root, "usr/bin/quipwal-door"), "--version"],
                       capture_output=True, text=True, timeout=10)
    assert (r.returncode, r.stdout) == (0, "quipwal-door %s\n" % version), r
    # The door script names a missing node directory and ends with 1.
    env = dict(os.environ, QUIPWAL_HOME=os.path.join(root, "no-such-home"))
    r = subprocess.run([os.path.join(root, "usr/bin/quipwal-door"), "1"], capture_output=True,
                       text=True, env=env, timeout=10)
    assert r.returncode == 1 and "no node directory" in r.stderr, r.stderr


def test_a_short_call_on_standard_input_and_output(package):
    node = door_env.remote_node(prefix="quipwal-deb-node-")
    try:
        door, *args = package.command("usr/bin/quipwal", "/S", "/D" + node)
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

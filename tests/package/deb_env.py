"""Helpers of the packages' tests: the packages that scripts/package builds
from the tree, what each holds, and the programs they hold run from a root
that they were extracted into (the arm64 ones under qemu-user)."""
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUIPWAL_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))

NATIVE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                        check=True).stdout.strip() if shutil.which("dpkg") else ""
# The architectures packaged (this machine's and arm64), and what runs a
# program of each here.
EMULATORS = {NATIVE: []}
EMULATORS.setdefault("arm64", ["qemu-aarch64-static"])

# Each binary package and what it holds besides its copyright file and
# changelog (documents over 4 KB gzipped, as Debian does, the rest as they
# are), what it must depend on and must not (names up to a Debian
# release's soname or ABI suffix), and what it suggests.
HUB_LIBRARIES = ("libmicrohttpd", "libsqlite3", "libsodium")
PACKAGES = {
    "quipwal": {
        "programs": ("usr/bin/quipwal", "usr/bin/quipwal-door", "usr/bin/quipwal-direct"),
        "man": ("quipwal", "quipwal-door", "quipwal-direct"),
        "docs": ("README.md", "wiring.md", "quipwal.cfg", "oneliners.xml", "DOOR.SYS",
                 "DOOR32.SYS", "DORINFO1.DEF", "quipwal-direct.sh", "quipwal-door.sh",
                 "quipwal-door.bat"),
        "other": (),
        "depends": ("curl", "libc6"),
        "not_depends": HUB_LIBRARIES,
        "suggests": "quipwal-hub",
    },
    "quipwal-hub": {
        "programs": ("usr/bin/quipwal-hub",),
        "man": ("quipwal-hub",),
        "docs": ("hub.md",),
        "other": ("etc/quipwal-hub/hub.conf", "lib/systemd/system/quipwal-hub.service",
                  "usr/lib/sysusers.d/quipwal-hub.conf"),
        "depends": HUB_LIBRARIES + ("libc6",),
        "not_depends": ("curl",),
        "suggests": "nginx | caddy",
    },
    # The kit for other doors: its files under the architecture's multiarch
    # directory ({multiarch}), so that the packages of two architectures go
    # side by side (Multi-Arch: same).
    "quipwal-doorkit-dev": {
        "programs": (),
        "man": (),
        "docs": ("kit.md", "examples/hello-door/CMakeLists.txt",
                 "examples/hello-door/hello_door.cpp"),
        "other": tuple("usr/include/quipwal/%s.h" % h for h in (
            "chat", "door", "doorkit", "keys", "line_editor", "output", "screen_redraw",
            "status_line")) + (
            "usr/lib/{multiarch}/libquipwal_doorkit.a",
            "usr/lib/{multiarch}/pkgconfig/quipwal-doorkit.pc",
            "usr/lib/{multiarch}/cmake/QuipwalDoorkit/QuipwalDoorkitConfig.cmake",
            "usr/lib/{multiarch}/cmake/QuipwalDoorkit/QuipwalDoorkitConfigVersion.cmake",
            "usr/lib/{multiarch}/cmake/QuipwalDoorkit/QuipwalDoorkitTargets.cmake",
            "usr/lib/{multiarch}/cmake/QuipwalDoorkit/QuipwalDoorkitTargets-none.cmake"),
        "depends": (),
        "not_depends": HUB_LIBRARIES + ("curl",),
        "suggests": "cmake, pkgconf",
        "multi_arch": "same",
    },
}


def multiarch(arch):
    """The architecture's multiarch directory name (x86_64-linux-gnu)."""
    return subprocess.run(["dpkg-architecture", "-a" + arch, "-qDEB_HOST_MULTIARCH"],
                          capture_output=True, text=True, check=True).stdout.strip()


def other_files(name, arch):
    """The package's files outside its documents and programs, for arch."""
    return {p.replace("{multiarch}", multiarch(arch)) for p in PACKAGES[name]["other"]}


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(quipwal VERSION ([0-9.]+)", f.read()).group(1)


def package_version():
    """The packages' version: the project's and scripts/package's Debian revision."""
    with open(os.path.join(SOURCE_DIR, "scripts", "package")) as f:
        revision = re.search(r"^revision=([0-9]+)$", f.read(), re.M).group(1)
    return "%s-%s" % (project_version(), revision)


class Built:
    """The packages of one architecture ({name: path of the .deb}) and a
    root that they were all extracted into."""

    def __init__(self, arch, debs, root):
        self.arch, self.debs, self.root = arch, debs, root

    def command(self, path, *args):
        """The command line that runs the packages' program path here."""
        return EMULATORS[self.arch] + [os.path.join(self.root, path)] + list(args)


def build(arch, work):
    """scripts/package --arch arch into work: a Built, its root in work/root."""
    r = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), "--arch", arch, work],
                       capture_output=True, text=True, timeout=1200)
    assert r.returncode == 0, "scripts/package --arch %s failed:\n%s%s" % (arch, r.stdout,
                                                                          r.stderr)
    paths = r.stdout.split()
    debs = {field(path, "Package"): path for path in paths}
    assert len(debs) == len(paths), "scripts/package printed: %r" % paths
    root = os.path.join(work, "root")
    for path in paths:
        subprocess.run(["dpkg-deb", "-x", path, root], check=True, timeout=60)
    return Built(arch, debs, root)


def new_work_dir():
    return tempfile.mkdtemp(prefix="quipwal-deb-")


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def relation_names(text):
    """The package names of a relation field ("a (>= 1), b | c" gives a, b, c)."""
    return [re.match(r"\s*([^\s(|]+)", part).group(1)
            for part in re.split(r"[,|]", text) if part.strip()]


def contents(deb):
    """{path: (mode text, owner)} of the package's data, directories ending in /."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    out = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        out[(path[2:] if path.startswith("./") else path) or "./"] = (mode, owner)
    return out

"""The packages installed as a sysop installs them, with apt into a scratch
Debian root made by debootstrap (this machine's architecture, as root):

- the install, over a stand-in for the first package (quipwal 0.1.0-1,
  which held the hub too), sets the hub up as a service: its system user,
  its state directory (0700, the user's), its settings as a conffile, its
  unit enabled, started, and passing systemd-analyze verify, its hardening
  measured by systemd-analyze security;
- root sets the hub up with the package's default database, and the hub
  run as its unit runs it (the unit's ExecStart, user, group, directory,
  umask and open-file limit) serves the wall on 127.0.0.1:8080, takes the
  post of a call through the installed door script and keeps the
  database's files its user's, 0600;
- installing again (an upgrade's maintainer scripts) restarts the service
  and keeps the sysop's settings and the state;
- the kit's package puts its headers, library, CMake package and
  pkg-config file where a door's build looks (the root has no compiler:
  test_deb.py builds the example door against the package's files);
- remove stops the service and keeps the settings and the state; purge
  takes them and leaves the root as it was but for the user.

No systemd runs in the root, so the test runs the hub as its unit says.
Every command in the root runs in a network namespace of the test's own,
where 127.0.0.1:8080 is free whatever this machine serves. A stand-in for
systemctl records what the maintainer scripts ask of the service manager
(start, restart, stop) and answers whether the unit is enabled as
systemctl does offline, from the unit files.

The root is debootstrapped once with what the packages depend on and kept
in QUIPWAL_ROOT_CACHE (the build's package-root/) for the next run; each
run works on a copy. The arm64 packages are checked by test_deb.py (their
files, lintian, their programs under qemu-user), not installed."""
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys

import pytest

import deb_env
from deb_env import NATIVE, SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import door_env  # noqa: E402

pytestmark = [
    pytest.mark.skipif(not shutil.which("dpkg-buildpackage"),
                       reason="not a Debian system (no dpkg-buildpackage)"),
    pytest.mark.skipif(os.geteuid() != 0, reason="debootstrap and chroot need root"),
]

CACHE = os.environ.get("QUIPWAL_ROOT_CACHE", "")
MIRROR = os.environ.get("QUIPWAL_DEBIAN_MIRROR", "http://deb.debian.org/debian")
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
HUB = "127.0.0.1:8080"
WALL = "http://%s/api/quipwall.xml" % HUB
STATE = "/var/lib/quipwal-hub"
SETTINGS = "/etc/quipwal-hub/hub.conf"
UNIT = "/lib/systemd/system/quipwal-hub.service"
ENABLED = "/etc/systemd/system/multi-user.target.wants/quipwal-hub.service"
NODE = "/srv/bbs/node1"
ACCOUNT, PASSWORD = "harbour-lights", "salt-and-7-gulls"
POSTED = "Installed from the package, posted through it"
FIRST = "0.1.0-1"  # the first package's version

# Put in systemctl's place (a dpkg diversion, so the maintainer scripts
# find it whatever their PATH): records each call; what works on the unit
# files (a call with --root, is-enabled) is done by systemctl offline, and
# what would ask the service manager (start, stop, daemon-reload) only
# exits 0; the service is never active.
SYSTEMCTL = """#!/bin/sh
# The test's stand-in for systemctl: no service manager runs in this root.
echo "$*" >>/var/log/systemctl.calls
case " $* " in
*" --root="*) exec /usr/bin/systemctl.real "$@" ;;
*" is-enabled "*) exec /usr/bin/systemctl.real --root=/ "$@" ;;
*" is-active "*) exit 3 ;;
esac
exit 0
"""

# What may differ in the root after install and purge: apt's and dpkg's
# records, logs (the stand-in systemctl's too) and caches, and the test's
# own files (the call's node, the packages copied in).
CHANGING = ("var/lib/dpkg/", "var/lib/apt/", "var/cache/", "var/log/", "tmp/", "srv/bbs/")


def os_codename():
    with open("/etc/os-release") as f:
        return re.search(r"^VERSION_CODENAME=\"?([a-z]+)", f.read(), re.M).group(1)


def mounts_under(path):
    with open("/proc/self/mounts") as f:
        points = [line.split()[1] for line in f]
    return [p for p in points if p == path or p.startswith(path + "/")]


def remove_root(path):
    """Removes a scratch root, never through a mount left in it."""
    inside = mounts_under(path)
    assert not inside, "left in place, it has mounts: %r" % inside
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=True, timeout=300)


def first_alternatives(debs):
    """The packages that the debs' Depends name first in each alternative."""
    names = set()
    for deb in debs:
        for part in deb_env.field(deb, "Depends").split(","):
            if part.strip():  # the kit's package depends on nothing
                names.add(deb_env.relation_names(part.split("|")[0])[0])
    return sorted(names)


def base_root(packages, work):
    """A Debian root of this machine's release and architecture with
    packages, debootstrapped, or kept in CACHE from a run that asked for the
    same. Made under a temporary name and renamed, so an interrupted
    debootstrap never passes for a root."""
    key = "%s %s %s %s\n" % (os_codename(), NATIVE, MIRROR, ",".join(packages))
    home = CACHE or work
    root, key_file = os.path.join(home, "root"), os.path.join(home, "key")
    if CACHE and os.path.isdir(root) and os.path.exists(key_file):
        with open(key_file) as f:
            if f.read() == key:
                return root
    os.makedirs(home, exist_ok=True)
    for old in (root, root + ".new"):
        if os.path.lexists(old):
            remove_root(old)
    if not shutil.which("debootstrap"):
        pytest.fail("debootstrap is not installed (Debian package debootstrap)", pytrace=False)
    log = os.path.join(work, "debootstrap.log")
    with open(log, "wb") as out:
        r = subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(packages),
                            os_codename(), root + ".new", MIRROR], stdout=out,
                           stderr=subprocess.STDOUT, timeout=1200)
    if r.returncode != 0:
        with open(log, errors="replace") as f:
            pytest.fail("debootstrap failed:\n" + f.read()[-3000:], pytrace=False)
    os.rename(root + ".new", root)
    with open(key_file, "w") as f:
        f.write(key)
    return root


def files_of(root):
    """Every path in the root but the ones that change anyway, with its kind."""
    found = set()
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        rel = "" if rel == "." else rel + "/"
        dirs[:] = [d for d in dirs if not (rel + d + "/").startswith(CHANGING + ("run/",))]
        found.update(rel + d + "/" for d in dirs)
        found.update(rel + f for f in files if not (rel + f).startswith(CHANGING))
    return found


class Scratch:
    """The scratch root and the network namespace its commands run in."""

    def __init__(self, root, holder):
        self.root, self.holder = root, holder
        self.stage = "made"

    def path(self, path):
        return self.root + path

    def command(self, *argv, user=None, env=()):
        """The command line that runs argv in the root, in the test's network
        namespace, with a clean environment; as user (its groups too)."""
        cmd = ["nsenter", "--net=/proc/%d/ns/net" % self.holder.pid, "chroot", self.root]
        home = "/root"
        if user:
            cmd += ["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"]
            home = self.passwd(user)[5]
        return cmd + ["env", "-i", "PATH=" + PATH, "HOME=" + home, "LC_ALL=C.UTF-8",
                      "DEBIAN_FRONTEND=noninteractive"] + list(env) + list(argv)

    def run(self, *argv, user=None, input=None, timeout=300, check=True):
        r = subprocess.run(self.command(*argv, user=user), input=input, capture_output=True,
                           text=True, timeout=timeout, stdin=None if input else subprocess.DEVNULL)
        if check:
            assert r.returncode == 0, "%s: %d\n%s%s" % (" ".join(argv), r.returncode, r.stdout,
                                                        r.stderr)
        return r

    def passwd(self, user):
        """The user's passwd entry in the root, as its fields, or None."""
        r = self.run("getent", "passwd", user, check=False)
        return r.stdout.strip().split(":") if r.returncode == 0 else None

    def apt(self, *args):
        return self.run("apt-get", "-y", "-o", "Dpkg::Use-Pty=0", *args)

    def calls(self):
        """What the maintainer scripts asked of systemctl since the last look."""
        path = self.path("/var/log/systemctl.calls")
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        os.truncate(path, 0)
        return text.splitlines()

    def processes(self, but=()):
        """The processes running in the root, but those named."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink("/proc/%s/root" % pid) == self.root and int(pid) not in but:
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def settle(self, timeout=30, but=()):
        """Waits until no process runs in the root but those named; kills
        what is left then and returns False."""
        if door_env.wait_for(lambda: not self.processes(but), timeout):
            return True
        for pid in self.processes(but):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return False

    def wall(self):
        return self.run("curl", "-sS", "-f", WALL, check=False)


def first_package(built, work):
    """A stand-in for quipwal 0.1.0-1, the one package before the door and
    the hub had their own: the door and the hub with their man pages."""
    top = os.path.join(work, "first")
    for path in ("usr/bin/quipwal", "usr/bin/quipwal-hub", "usr/share/man/man1/quipwal.1.gz",
                 "usr/share/man/man1/quipwal-hub.1.gz"):
        os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
        shutil.copy2(os.path.join(built.root, path), os.path.join(top, path))
    os.makedirs(os.path.join(top, "DEBIAN"))
    with open(os.path.join(top, "DEBIAN", "control"), "w") as f:
        f.write("Package: quipwal\nVersion: %s\nArchitecture: %s\n"
                "Maintainer: quipwal developers <quipwal@example.org>\n"
                "Description: the door and the hub in one package\n" % (FIRST, NATIVE))
    deb = os.path.join(work, "quipwal_%s_%s.deb" % (FIRST, NATIVE))
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", top, deb], check=True,
                   capture_output=True, timeout=60)
    return deb


def service_settings(text):
    """The [Service] section of a unit: {key: its last value}."""
    section, out = None, {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]" and "=" in line:
            key, value = line.split("=", 1)
            out[key] = value
    return out


def status(scratch):
    """dpkg's word on the three packages, those it has not forgotten:
    {name: "ii" installed, "rc" its configuration kept}."""
    r = scratch.run("dpkg-query", "-W", "-f=${Package} ${db:Status-Abbrev}\n", "quipwal",
                    "quipwal-hub", "quipwal-doorkit-dev", check=False)
    found = dict(line.split()[:2] for line in r.stdout.splitlines())
    return {name: state for name, state in found.items() if not state.startswith("un")}


def asked(calls, verb):
    """Whether systemctl was asked to verb the service."""
    return any(c.split()[-2:] == [verb, "quipwal-hub.service"] for c in calls)


def text_of(scratch, path):
    with open(scratch.path(path), errors="replace") as f:
        return f.read()


@pytest.fixture(scope="module")
def scratch(packages_for):
    built = packages_for(NATIVE)
    work = deb_env.new_work_dir()
    holder = None
    try:
        base = base_root(first_alternatives(built.debs.values()), work)
        root = os.path.join(work, "scratch")
        if CACHE:
            subprocess.run(["cp", "-a", "--reflink=auto", base, root], check=True, timeout=300)
        else:
            os.rename(base, root)
        holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "3600"])
        ours = os.readlink("/proc/self/ns/net")
        own = "/proc/%d/ns/net" % holder.pid
        # Until unshare has made it, the holder's namespace is still this one.
        assert door_env.wait_for(lambda: os.readlink(own) != ours, 10), "no network namespace"
        subprocess.run(["nsenter", "--net=" + own, "ip", "link", "set", "lo", "up"], check=True,
                       timeout=30)
        s = Scratch(root, holder)
        os.makedirs(s.path("/tmp/debs"))
        for deb in built.debs.values():
            shutil.copy(deb, s.path("/tmp/debs"))
        s.debs = ["/tmp/debs/" + os.path.basename(d) for d in sorted(built.debs.values())]
        shutil.copy(first_package(built, work), s.path("/tmp"))
        s.first = "/tmp/quipwal_%s_%s.deb" % (FIRST, NATIVE)
        s.run("dpkg-divert", "--local", "--rename", "--divert", "/usr/bin/systemctl.real",
              "--add", "/usr/bin/systemctl")
        with open(s.path("/usr/bin/systemctl"), "w") as f:
            f.write(SYSTEMCTL)
        os.chmod(s.path("/usr/bin/systemctl"), 0o755)
        os.makedirs(s.path("/run/systemd/system"))  # "systemd runs here", to the scripts
        s.run("useradd", "--create-home", "--home-dir", "/srv/bbs", "--user-group", "bbs")
        s.before = files_of(root)
        yield s
        assert s.settle(5), "processes left in the root"
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        for top in (os.path.join(work, "scratch"), os.path.join(work, "root")):
            if os.path.lexists(top):
                remove_root(top)
        shutil.rmtree(work, ignore_errors=True)


def needs(scratch, stage):
    if scratch.stage != stage:
        pytest.fail("the step before did not pass (at %r)" % scratch.stage, pytrace=False)


def test_the_install_sets_the_hub_up_as_a_service(scratch):
    # Over the first package: the hub's program and page pass from the one
    # package to the other.
    scratch.run("dpkg", "-i", scratch.first)
    scratch.apt("install", *scratch.debs)
    assert scratch.run("dpkg", "-S", "/usr/bin/quipwal-hub").stdout == \
        "quipwal-hub: /usr/bin/quipwal-hub\n"
    assert status(scratch) == {"quipwal": "ii", "quipwal-hub": "ii", "quipwal-doorkit-dev": "ii"}
    # The kit's files where a door's build looks for them.
    for path in deb_env.other_files("quipwal-doorkit-dev", NATIVE):
        assert os.path.isfile(scratch.path("/" + path)), path
    user = scratch.passwd("quipwal-hub")
    assert user is not None, "no user quipwal-hub"
    _, _, uid, gid, _, home, shell = user
    assert int(uid) < 1000 and (home, shell) == (STATE, "/usr/sbin/nologin"), user
    group = scratch.run("getent", "group", "quipwal-hub").stdout.strip().split(":")
    assert group[2] == gid, group
    st = os.stat(scratch.path(STATE))
    assert stat.S_ISDIR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o700, oct(st.st_mode)
    assert (st.st_uid, st.st_gid) == (int(uid), int(gid))
    assert os.listdir(scratch.path(STATE)) == []

    # The settings: a conffile, root's, readable by the service.
    conffiles = scratch.run("dpkg-query", "-W", "-f=${Conffiles}", "quipwal-hub").stdout
    assert [line.split()[0] for line in conffiles.strip().splitlines()] == [SETTINGS], conffiles
    st = os.stat(scratch.path(SETTINGS))
    assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (0, 0o644)

    # The unit: enabled as Debian enables a service, started, and as systemd
    # reads it, with the state directory the package made.
    assert os.readlink(scratch.path(ENABLED)) == UNIT
    assert scratch.run("systemctl", "--root=/", "is-enabled", "quipwal-hub.service").stdout \
        == "enabled\n"
    calls = scratch.calls()
    assert asked(calls, "start"), calls
    with open(scratch.path(UNIT)) as f:
        unit = service_settings(f.read())
    assert (unit["User"], unit["Group"], unit["StateDirectory"]) == \
        ("quipwal-hub", "quipwal-hub", "quipwal-hub")
    assert int(unit["StateDirectoryMode"], 8) == 0o700
    verify = scratch.run("systemd-analyze", "verify", "--man=no", UNIT)
    assert verify.stdout + verify.stderr == "", verify.stderr
    security = scratch.run("systemd-analyze", "security", "--offline=true", UNIT)
    exposure = float(re.search(r"Overall exposure level for \S+: ([0-9.]+)",
                               security.stdout).group(1))
    # The hardening's figure (0 best, 10 worst): 1.5 here; a lost setting
    # shows.
    assert exposure <= 2.0, security.stdout
    scratch.stage = "installed"


def serve_as_the_unit(scratch, log):
    """The hub as its unit starts it: a Popen."""
    with open(scratch.path(UNIT)) as f:
        unit = service_settings(f.read())
    argv = shlex.split(unit["ExecStart"])
    assert not [a for a in argv if "%" in a or "$" in a], "specifiers to expand: %r" % argv
    mode = stat.S_IMODE(os.stat(scratch.path(unit["WorkingDirectory"])).st_mode)
    assert mode == int(unit["StateDirectoryMode"], 8), oct(mode)
    limits = ["--no-new-privs"] if unit.get("NoNewPrivileges") == "yes" else []
    if unit.get("CapabilityBoundingSet") == "":
        limits.append("--bounding-set=-all")
    umask, files = int(unit["UMask"], 8), int(unit["LimitNOFILE"])

    def as_systemd_would():
        os.umask(umask)
        resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

    cmd = scratch.command("env", "-C", unit["WorkingDirectory"], *argv)
    at = cmd.index("env")  # the clean environment comes after the user switch
    cmd[at:at] = ["setpriv", "--reuid=" + unit["User"], "--regid=" + unit["Group"],
                  "--clear-groups"] + limits + ["--"]
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=as_systemd_would)


def set_up_the_node(scratch):
    """The BBS user's node for a DOOR.SYS caller, the account's lines in the
    packaged sample quipwal.cfg."""
    uid, gid = (int(n) for n in scratch.passwd("bbs")[2:4])
    node = scratch.path(NODE)
    os.mkdir(node, 0o700)
    with open(scratch.path("/usr/share/doc/quipwal/quipwal.cfg"), newline="") as f:
        lines = f.read().splitlines()
    lines[2], lines[6], lines[7], lines[8] = "DOOR.SYS", ACCOUNT, PASSWORD, "Harbour Lights"
    door_env.write_lines(os.path.join(node, "quipwal.cfg"), lines)
    os.chmod(os.path.join(node, "quipwal.cfg"), 0o600)
    door_env.write_door_sys(node, name="Mira Caller")
    for path in (node, os.path.join(node, "quipwal.cfg"), os.path.join(node, "DOOR.SYS")):
        os.chown(path, uid, gid)


def test_the_service_serves_the_wall_and_takes_a_doors_post(scratch):
    needs(scratch, "installed")
    set_up_the_node(scratch)
    # Root sets the hub up with the package's database, before its start.
    scratch.run("quipwal-hub", "import", "/usr/share/doc/quipwal/oneliners.xml")
    log_path = os.path.join(os.path.dirname(scratch.root), "hub.log")
    with open(log_path, "wb") as log:
        hub = serve_as_the_unit(scratch, log)
    try:
        tries = []
        door_env.wait_for(lambda: tries.append(scratch.wall()) or tries[-1].returncode == 0
                          or hub.poll() is not None, 20)
        wall = tries[-1]
        assert wall.returncode == 0, "%s%d %s" % (open(log_path).read(), len(tries), wall.stderr)
        assert "Welcome to the wall - say something nice!" in wall.stdout, wall.stdout
        # ... and adds the BBS's account while the hub serves.
        scratch.run("quipwal-hub", "account", "add", ACCOUNT, input=PASSWORD + "\n")

        # A call through the installed door script, as the BBS's user.
        door, *args = scratch.command("quipwal-door", "1", NODE, "/S", user="bbs",
                                      env=["QUIPWAL_HOME=/srv/bbs", "QUIPWAL_SERVICE_HOST=" + HUB])
        d, line = door_env.start_on_socketpair(door, args, scratch.path(NODE))
        try:
            try:
                door_env.confirm_oneliner(line, POSTED)
            except AssertionError as e:
                raise AssertionError("%s\nthe door script: %s" % (e, d.stderr_text())) from None
            assert d.wait(40) == 0, d.stderr_text()
        finally:
            line.close()
            d.close()
        assert door_env.wait_for(lambda: POSTED in scratch.wall().stdout, 30), \
            text_of(scratch, NODE + "/quipwal-door.log")
        assert "<bbsname>Harbour Lights</bbsname>" in scratch.wall().stdout
        listed = scratch.run("quipwal-hub", "list").stdout
        assert re.search(r"\b%s\b.*%s" % (ACCOUNT, re.escape(POSTED)), listed), listed
        assert scratch.settle(but=[hub.pid]), "the door script's sender did not end"

        # The database's files are the service user's alone.
        user = scratch.passwd("quipwal-hub")
        names = sorted(os.listdir(scratch.path(STATE)))
        assert names == ["hub.sqlite", "hub.sqlite-shm", "hub.sqlite-wal"], names
        for name in names:
            st = os.stat(scratch.path(STATE + "/" + name))
            assert ((st.st_uid, st.st_gid), stat.S_IMODE(st.st_mode)) == \
                ((int(user[2]), int(user[3])), 0o600), name
        hub.send_signal(signal.SIGTERM)
        assert hub.wait(30) == 0, open(log_path).read()
    finally:
        if hub.poll() is None:
            hub.kill()
            hub.wait()
    hub_log = open(log_path).read()
    assert "serving /var/lib/quipwal-hub/hub.sqlite at %s" % WALL in hub_log, hub_log
    scratch.stage = "served"


def test_an_upgrade_restarts_the_service_and_keeps_settings_and_state(scratch):
    needs(scratch, "served")
    with open(scratch.path(SETTINGS), "a") as f:
        f.write("\n# the sysop's own\nmax-entries 20\n")
    edited = text_of(scratch, SETTINGS)
    listed = scratch.run("quipwal-hub", "list", "--all").stdout
    user = scratch.passwd("quipwal-hub")
    scratch.apt("install", "--reinstall", *scratch.debs)
    calls = scratch.calls()
    assert asked(calls, "restart"), calls
    assert not asked(calls, "stop"), calls
    assert text_of(scratch, SETTINGS) == edited
    assert not [n for n in os.listdir(scratch.path("/etc/quipwal-hub")) if n != "hub.conf"]
    assert scratch.run("quipwal-hub", "list", "--all").stdout == listed
    assert scratch.passwd("quipwal-hub") == user
    assert stat.S_IMODE(os.stat(scratch.path(STATE)).st_mode) == 0o700
    scratch.stage = "upgraded"


def test_remove_keeps_the_state_and_purge_takes_it(scratch):
    needs(scratch, "upgraded")
    user = scratch.passwd("quipwal-hub")
    scratch.apt("remove", "quipwal", "quipwal-hub", "quipwal-doorkit-dev")
    calls = scratch.calls()
    assert asked(calls, "stop"), calls
    for gone in ("/usr/bin/quipwal", "/usr/bin/quipwal-door", "/usr/bin/quipwal-hub", UNIT,
                 "/usr/include/quipwal"):
        assert not os.path.lexists(scratch.path(gone)), gone
    # The settings, the database and the user stay for a later install.
    assert "max-entries 20" in text_of(scratch, SETTINGS)
    assert os.path.exists(scratch.path(STATE + "/hub.sqlite"))
    assert scratch.passwd("quipwal-hub") == user
    # dpkg keeps the hub's settings ("rc"); the door's and the kit's packages have none.
    assert status(scratch) == {"quipwal-hub": "rc"}

    scratch.apt("purge", "quipwal-hub")
    for gone in ("/etc/quipwal-hub", STATE, ENABLED):
        assert not os.path.lexists(scratch.path(gone)), gone
    assert status(scratch) == {}  # dpkg knows them no more
    # The user stays, as Debian leaves system users; nothing else is left.
    assert scratch.passwd("quipwal-hub") == user
    after = files_of(scratch.root)
    assert (sorted(after - scratch.before), sorted(scratch.before - after)) == ([], [])

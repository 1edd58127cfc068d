"""The list file through the real binary: normalising that never loses or
stalls, whatever the list is.

- a list with a line of a gigabyte (a sparse file, so the test stays quick)
  under a 256 MB address-space limit: no crash, the wall is shown, and the
  door's memory stays flat (the release build only: a sanitizer needs far
  more address space than that);
- a list that is already normal is not rewritten (same inode and time);
- a long list unchanged since the door found it normal is not read again,
  calls from a real telnet client in tmux show it: the first call checks it
  and leaves the record beside it, the next reads little more than its two
  ends, and once the list has changed a call checks it again;
- a full disk (a small tmpfs where one can be mounted): the wall still comes
  from the list as it stands, no temporary is left, the sysop is told;
- a FIFO at the list's name: the door's first screen arrives (the list
  counts as missing), and SIGTERM ends it;
- SIGTERM, SIGHUP or the caller's hang-up while a long list is normalised
  and while its wall is read: the door ends within a second, leaving no
  temporary file."""
import os
import resource
import signal
import time

import pytest

from door_env import MENU_PROMPT, build_setting, config_lines, door_sys_lines, wait_for, \
    write_lines

GIG = 1 << 30
HEAD = b'<?xml version="1.0"?>\r\n<oneliners>\r\n'
NOT_REWRITTEN = "was not rewritten with CR LF line ends"


def group(text, alias, bbs, eol=b"\r\n"):
    return eol.join([b"  <oneliner>", b"    <id>1</id>", b"    <text>" + text + b"</text>",
                     b"    <alias>" + alias + b"</alias>", b"    <bbsname>" + bbs + b"</bbsname>",
                     b"    <posted>2026</posted>", b"  </oneliner>"]) + eol


def write_huge_list(path, eol):
    """A list whose first one-liner's text is a gigabyte of NUL bytes (a hole,
    taking no disk), then a short one-liner."""
    with open(path, "wb") as f:
        f.write(HEAD.replace(b"\r\n", eol) + b"  <oneliner>" + eol + b"    <id>1</id>" + eol
                + b"    <text>")
        f.seek(GIG, os.SEEK_CUR)
        f.write(b"</text>" + eol + b"    <alias>Giga</alias>" + eol
                + b"    <bbsname>Huge BBS</bbsname>" + eol + b"    <posted>2026</posted>" + eol
                + b"  </oneliner>" + eol + group(b"After the giant", b"Small", b"Tiny BBS", eol)
                + b"</oneliners>" + eol)


def temporaries(node):
    return [n for n in os.listdir(node) if n.startswith(".oneliners.xml.")]


def list_positions(pid, path):
    """Where the door's descriptors on path stand (their read offsets)."""
    found = []
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != path:
                    continue
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    found.append(int(f.readline().split()[1]))
            except OSError:
                continue
    except OSError:
        pass
    return found


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


@pytest.fixture
def release_binary(binary):
    if build_setting(binary, "QUIPWAL_SANITIZE") == "ON":
        pytest.skip("the sanitizer build needs more address space than the limit leaves")
    return binary


@pytest.mark.parametrize("eol", [b"\r\n", b"\n"], ids=["already normal", "LF, rewrite cut short"])
def test_a_gigabyte_line_under_a_256_mb_limit(release_binary, remote_node, calls, eol):
    """A list that needs rewriting is rewritten a block at a time: a file
    size limit of 64 MB stops that half way (keeping the disk out of it), and
    the door goes on with the list as it stands."""
    path = os.path.join(remote_node, "oneliners.xml")
    write_huge_list(path, eol)

    def limits():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))

    d, line = calls.stdio(remote_node, preexec_fn=limits)
    assert line.wait_for(MENU_PROMPT, 40), "no menu: %r\n%s" % (line.received[-300:],
                                                                d.stderr_text())
    assert b"[\x1b[1;37mGiga\x1b[0;37m] - \x1b[1;34mHuge BBS" in line.received, "no giant one-liner"
    assert b"After the giant" in line.received, "the one-liner after the giant line is missing"
    peak = peak_memory_kb(d.pid)
    assert 0 < peak < 32 * 1024, "the door's memory peaked at %d kB" % peak
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0
    assert not temporaries(remote_node), "temporary left: %r" % temporaries(remote_node)
    if eol == b"\n":
        assert NOT_REWRITTEN + " (write: File too large)" in d.stderr_text(), d.stderr_text()
    else:
        assert NOT_REWRITTEN not in d.stderr_text(), d.stderr_text()


def test_an_already_normal_list_is_left_untouched(remote_node, calls):
    path = os.path.join(remote_node, "oneliners.xml")
    with open(path, "wb") as f:
        f.write(HEAD + group(b"Already fine", b"Norm", b"Normal BBS") + b"</oneliners>\r\n")
    os.utime(path, ns=(1_000_000_000_123_456_789, 1_000_000_000_123_456_789))
    before = os.stat(path)
    d, line = calls.stdio(remote_node)
    assert line.wait_for(MENU_PROMPT), "no menu"
    assert b"Already fine" in line.received
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0
    after = os.stat(path)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), \
        "the list was rewritten"


def bytes_read(pid):
    """What the process has read through the system so far."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return -1


def record_fields(node):
    """The record of the list's check beside it, as a dict of its lines."""
    with open(os.path.join(node, ".oneliners.xml-checked")) as f:
        return dict(line.split(" ", 1) for line in f.read().splitlines()[1:])


def test_an_unchanged_long_list_is_not_read_again(binary, nodes, telnet_call):
    node = nodes.remote(drop="DOOR32.SYS")
    path = os.path.join(node, "oneliners.xml")

    def write_list(first):
        with open(path + ".new", "wb") as f:
            f.write(HEAD + group(first, b"Newest", b"Front BBS") + b"".join(
                group(b"Wall line %d" % i, b"Caller%d" % i, b"BBS %d" % i) for i in range(20000))
                + b"</oneliners>\r\n")
        os.rename(path + ".new", path)  # as a sysop's editor or a download puts it in place

    def call():
        """One call: the caller's wall at the menu and what the door had read by then."""
        c = telnet_call(node)
        d = c.start(binary)
        assert d is not None, "the client never connected"
        assert c.tmux.wait_text(MENU_PROMPT, 30), "no menu: %r" % c.tmux.capture()
        read = bytes_read(d.pid)
        screen = "\n".join(c.tmux.capture()[:22])  # the banner and the wall, not the spinner
        c.tmux.send_literal("q")
        c.tmux.send("Enter")
        assert d.wait(15) == 0
        return screen, read

    write_list(b"First of all")
    size = os.path.getsize(path)
    time.sleep(0.05)  # a change of the list this close to the check gets no record
    screen, read = call()
    assert "First of all" in screen and "Wall line 0" in screen, screen
    assert read >= size, "the first call read %d of %d bytes" % (read, size)
    st = os.stat(path)
    record = record_fields(node)
    assert (record["device"], record["inode"], record["size"]) == (
        str(st.st_dev), str(st.st_ino), str(size)), record
    assert record["changed"] == "%d.%09d" % divmod(st.st_ctime_ns, 10**9), record
    assert oct(os.stat(os.path.join(node, ".oneliners.xml-checked")).st_mode & 0o777) == "0o644"

    again, read = call()
    assert again == screen, "the wall changed:\n%s\n%s" % (screen, again)
    assert read < size // 4, "the second call read %d of %d bytes" % (read, size)

    write_list(b"Something new")
    time.sleep(0.05)
    screen, read = call()
    assert "Something new" in screen and "First of all" not in screen, screen
    assert read >= size, "the call after the change read %d of %d bytes" % (read, size)
    assert record_fields(node)["inode"] == str(os.stat(path).st_ino)


def test_a_full_disk_keeps_the_list_and_the_wall(tmpfs, calls):
    """A 1 MB disk (test_faults also runs a file size limit where no tmpfs can
    be mounted)."""
    node = tmpfs("1m")
    write_lines(os.path.join(node, "quipwal.cfg"), config_lines())
    write_lines(os.path.join(node, "DOOR.SYS"), door_sys_lines())
    # 600 kB of list: the temporary cannot be written beside it on 1 MB.
    content = HEAD.replace(b"\r\n", b"\n") + b"".join(
        group(b"Line %d" % i + b" " * 60, b"Fill", b"Disk BBS", b"\n") for i in range(4000))
    content = content[:600_000]
    with open(os.path.join(node, "oneliners.xml"), "wb") as f:
        f.write(content)
    d, line = calls.stdio(node)
    assert line.wait_for(MENU_PROMPT), "no menu: %r" % d.stderr_text()
    assert b"Line 0" in line.received, "no wall"
    line.send(b"q")
    line.drain(10)
    assert d.wait(10) == 0
    with open(os.path.join(node, "oneliners.xml"), "rb") as f:
        assert f.read() == content, "the list changed"
    assert not temporaries(node), "temporary left: %r" % temporaries(node)
    assert NOT_REWRITTEN + " (write: No space left on device)" in d.stderr_text(), \
        d.stderr_text()


def test_a_fifo_is_no_list(remote_node, calls):
    path = os.path.join(remote_node, "oneliners.xml")
    os.unlink(path)
    os.mkfifo(path)
    d, line = calls.stdio(remote_node)
    assert line.wait_for(b"data file does not exist.", 10), \
        "the door's first screen did not arrive: %r" % line.received[-200:]
    sent = time.time()
    d.send_signal(signal.SIGTERM)
    code = d.wait(5)
    assert code == 0 and time.time() - sent < 1.0, "SIGTERM: code %r after %.1f s" % (
        code, time.time() - sent)


# The moment the end comes: while the list is rewritten (its temporary is
# there), or while the wall reads through the giant line of a normal list.
ENDS = [(phase, fault) for phase in ("normalise", "wall")
        for fault in ("SIGTERM", "SIGHUP", "hang-up")]


@pytest.mark.parametrize("phase,fault", ENDS, ids=["%s in the %s" % (f, p) for p, f in ENDS])
def test_the_door_ends_at_once_while_a_long_list_is_read(remote_node, calls, phase, fault):
    path = os.path.join(remote_node, "oneliners.xml")
    write_huge_list(path, b"\n" if phase == "normalise" else b"\r\n")
    d, line = calls.stdio(remote_node)
    if phase == "normalise":
        assert wait_for(lambda: temporaries(remote_node), 10, interval=0.005), "no rewrite began"
    else:
        # The check reads the list once to its end, then the wall reads it
        # again from the start: a read offset that went back.
        seen = []

        def wall_at_work():
            at = list_positions(d.pid, path)
            if seen and at and max(at) < max(seen) and max(seen) > GIG // 2:
                return True
            seen.extend(at)
            return False
        # Generous: on a loaded machine the sanitizer build reads slowly.
        assert wait_for(wall_at_work, 45, interval=0.002), "the wall never read the list: %r" % (
            seen[-5:],)
    assert d.poll() is None, "the door ended by itself"
    sent = time.time()
    if fault == "hang-up":
        line.hang_up()
    else:
        d.send_signal(signal.SIGTERM if fault == "SIGTERM" else signal.SIGHUP)
    code = d.wait(5)
    took = time.time() - sent
    assert code == 0, "exit code %r: %s" % (code, d.stderr_text())
    assert took < 1.0, "the door took %.2f s to end" % took
    assert not temporaries(remote_node), "temporary left: %r" % temporaries(remote_node)

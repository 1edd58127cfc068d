"""The door script's posts, end to end: the build's quipwal-door.sh runs the
real door for callers on /S (DOOR.SYS) and sends their one-liners with real
curl to a fake service (curl's HTTP proxy) after the call.

A post is sent only when the service answered 2xx; each kept post is tried
on its own; calls that end at once on one node each keep their own post;
the outbox is used only while it is safe; and the sender survives the
hang-up of the host's pseudo-terminal when the script, its session's
leader, ends."""
import os
import re
import shutil
import signal
import time
import urllib.parse

import pytest

from door_env import Door, as_controlling_terminal, confirm_oneliner, default_binary, \
    door_script, door_script_log, kept_posts, post_through_script, script_env, settle, \
    start_on_socketpair, wait_for

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin"),
                                reason="no curl on this machine (Debian package curl)")

SCRIPT = door_script(default_binary())






def texts(requests):
    return sorted(urllib.parse.parse_qs(r["body"].decode("ascii"))["oneliner"][0]
                  for r in requests)


class Calls:
    """Calls through the door script on node directories of the test."""

    def __init__(self, binary, door, service):
        self.binary = binary
        self.door = door
        self.service = service
        self.lines = []
        self.nodes = []

    def env(self, node, **settings):
        return script_env(self.binary, node, self.service, **settings)

    def call(self, node, **settings):
        """One caller on /S with the DOOR.SYS in the node directory: (Door, Line)."""
        if node not in self.nodes:
            self.nodes.append(node)
        d, line = start_on_socketpair("sh", [SCRIPT, "1", node, "/S"], node,
                                      env=self.env(node, **settings))
        self.door.keep(d)
        self.lines.append(line)
        return d, line

    def post(self, node, text, **settings):
        """A whole call that posts text; the script's exit code must be 0."""
        if node not in self.nodes:
            self.nodes.append(node)
        post_through_script(self.door, node, self.env(node, **settings), text)

    def send_outbox(self, node, **settings):
        """quipwal-door --send-outbox 1, to its end."""
        d = self.door.keep(Door("sh", [SCRIPT, "--send-outbox", "1"], node,
                                env=self.env(node, **settings)))
        assert d.wait(60) == 0, d.stderr_text()

    def close(self):
        for line in self.lines:
            line.close()
        for node in self.nodes:
            settle(node)


@pytest.fixture
def calls(binary, door, fake_service, nodes):
    """Calls whose senders are waited for at teardown, before the node
    directories (nodes) are removed: a sender still at work would write
    into a directory being removed, and keep it."""
    made = Calls(binary, door, fake_service)
    yield made
    made.close()


def answering(*statuses):
    """An on_post that answers each post with the next status (the last one
    from then on), with a body naming the status."""
    queue = list(statuses)

    def answer(body):
        status = queue.pop(0) if len(queue) > 1 else queue[0]
        if status == 200:
            return status, b"<!DOCTYPE html><html><body>Welcome</body></html>\n"
        return status, b"answer %d\n" % status
    return answer


def test_the_post_arrives_after_the_script_as_a_terminal_sessions_leader_ends(
        calls, nodes, door, pty_pair, fake_service, scratch, binary):
    """As a host's pseudo-terminal runs it: the script leads the terminal's
    session, whose foreground group is hung up (SIGHUP) when it ends; the
    sender must be out of reach by then, also on a loaded machine where it
    takes a moment to start (here: a door that starts its --detach late).
    The kernel's hang-up comes while the script exits, when a shell's child
    may not have set up its signals yet; the test sends the group another
    one right after, as a host that ends the call's processes does."""
    node = nodes.remote()
    slow = os.path.join(scratch, "slow-quipwal")
    with open(slow, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --detach ] && sleep 0.3\nexec %s "$@"\n' % binary)
    os.chmod(slow, 0o755)
    p = pty_pair()
    d = door.keep(Door("sh", [SCRIPT, "1", node, "/S"], node, stdin=p.slave, stdout=p.slave,
                       env=calls.env(node, QUIPWAL_BIN=slow), preexec_fn=as_controlling_terminal,
                       new_session=False))
    calls.nodes.append(node)
    line = p.master_line()
    confirm_oneliner(line, "through the hang-up")
    assert d.wait(30) == 0, d.stderr_text()
    ended = time.time()
    try:
        os.killpg(d.pid, signal.SIGHUP)
    except ProcessLookupError:  # nothing left in the group: the sender has gone its way
        pass
    assert wait_for(lambda: fake_service.posts(), 10), "the post never arrived:\n" + door_script_log(node)
    took = time.time() - ended
    assert took < 5, "the post arrived %.1f s after the script ended" % took
    assert texts(fake_service.posts()) == ["through the hang-up"]


def test_only_an_answer_of_2xx_counts_as_sent(calls, nodes, fake_service):
    """The door's own post script, answered in turn by a redirection (kept),
    another (kept), 503 (kept), an HTML page with 200 (taken); then a new one
    refused with 400 (dropped for good, with the service's answer)."""
    node = nodes.remote()
    fake_service.on_post = answering(301)
    calls.post(node, "kept through redirections")
    assert settle(node), "the sender did not end"
    assert len(kept_posts(node)) == 1, door_script_log(node)
    assert "was not taken (HTTP 301: answer 301)" in door_script_log(node), door_script_log(node)
    assert not os.path.exists(os.path.join(node, "postquip.sh")), "the door wrote line 6's name"
    for status, kept in ((302, True), (503, True), (200, False)):
        fake_service.on_post = answering(status)
        calls.send_outbox(node)
        assert bool(kept_posts(node)) == kept, "HTTP %d: outbox %r\n%s" % (status, kept_posts(node),
                                                                    door_script_log(node))
    assert "the service took it (HTTP 200: <!DOCTYPE html>" in door_script_log(node), door_script_log(node)
    assert texts(fake_service.posts()) == ["kept through redirections"]

    fake_service.on_post = answering(400)
    calls.post(node, "refused for good")
    assert settle(node), "the sender did not end"
    assert not kept_posts(node), kept_posts(node)
    assert "refused the post" in door_script_log(node) and "for good (HTTP 400: answer 400)" \
        in door_script_log(node), door_script_log(node)


def door_written_posts(calls, node, fake_service, wanted):
    """Kept posts written by the real door: one call per text, each kept
    while the service answers 503; returns their names, oldest first."""
    fake_service.on_post = answering(503)
    for text in wanted:
        calls.post(node, text)
        assert settle(node), "the sender did not end"
    names = kept_posts(node)
    assert len(names) == len(wanted), (names, door_script_log(node))
    # Calls that keep their posts within one second too: the names sort in
    # the order the posts were kept, whatever the scripts' process numbers.
    assert names == re.findall(r"one-liner kept as (\S+)", door_script_log(node)), \
        (names, door_script_log(node))
    return names


def retarget(node, name, host):
    """The kept post name now posts to host."""
    path = os.path.join(node, "outbox", name)
    with open(path) as f:
        script = f.read()
    with open(path, "w") as f:
        f.write(script.replace("quipwall.example.net", host))


def test_a_failing_post_holds_back_no_other(calls, nodes, fake_service):
    """Oldest first: a post for a host that does not exist, one the service
    keeps refusing (503), and a good one. The good one is sent; the other
    two stay for the next call. With the service itself out of reach, the
    sender stops at the first."""
    node = nodes.remote()
    dead, refused, good = door_written_posts(calls, node, fake_service,
                                             ["for a dead host", "always 503", "good one"])
    retarget(node, dead, "no-such-host.invalid")
    fake_service.on_post = lambda body: ((503, b"busy\n") if b"always" in body
                                         else (201, b"7\n"))
    before = len(fake_service.attempts())
    calls.send_outbox(node, no_proxy="no-such-host.invalid")
    log = door_script_log(node)
    assert kept_posts(node) == [dead, refused], log
    assert texts(fake_service.posts()) == ["good one"], log
    assert len(fake_service.attempts()) == before + 2, "tried: %r" % fake_service.attempts()
    assert "post %s for no-such-host.invalid failed: that host could not be reached" % dead \
        in log, log
    assert "post %s was not taken (HTTP 503: busy)" % refused in log, log

    # No service at all: the first post tried for it stops the sender.
    start = log.count("sending the kept post")
    calls.send_outbox(node, no_proxy="no-such-host.invalid", http_proxy="http://127.0.0.1:9")
    log = door_script_log(node)
    assert log.count("sending the kept post") == start + 2, log
    assert "the service could not be reached (curl code 7" in log, log
    assert kept_posts(node) == [dead, refused]


@pytest.mark.parametrize("callers", [2, 4])
def test_calls_ending_at_once_on_one_node_each_post(calls, nodes, fake_service, callers):
    node = nodes.remote()
    fake_service.post_delay = 0.3  # the senders overlap
    started = [calls.call(node) for _ in range(callers)]
    for n, (d, line) in enumerate(started):
        assert line.wait_for("dd Oneliner"), "caller %d got no menu" % n
        line.send("a")
        assert line.wait_for("Say what?", 5), "caller %d: no line editor" % n
        line.send("caller %d was here\r" % n)
        assert line.wait_for("Add this?"), "caller %d: no question" % n
    for d, line in started:
        line.send("y\r", ignore_closed=True)
    for n, (d, line) in enumerate(started):
        assert d.wait(30) == 0, "caller %d: %s" % (n, d.stderr_text())
    assert wait_for(lambda: len(fake_service.posts()) >= callers, 30), door_script_log(node)
    assert settle(node), "a sender did not end"
    assert texts(fake_service.posts()) == ["caller %d was here" % n for n in range(callers)], \
        door_script_log(node)
    assert not kept_posts(node), kept_posts(node)
    assert door_script_log(node).count("one-liner kept as") == callers, door_script_log(node)
    left = [n for n in os.listdir(os.path.join(node, "outbox")) if n != ".lock"]
    assert not left, "left in the outbox: %r" % left


@pytest.mark.parametrize("fault", ["symlink", "mode 0755", "entry symlink"])
def test_an_unsafe_outbox_is_not_used(calls, nodes, scratch, fake_service, fault):
    """An outbox that is a symbolic link or open to others is not used (the
    post is not written into it, and said so); a symbolic link among the
    kept posts is not run."""
    node = nodes.remote()
    box = os.path.join(node, "outbox")
    elsewhere = os.path.join(scratch, "elsewhere")
    os.mkdir(elsewhere, 0o700)
    if fault == "symlink":
        os.symlink(elsewhere, box)
    elif fault == "mode 0755":
        os.mkdir(box)
        os.chmod(box, 0o755)
    else:
        door_written_posts(calls, node, fake_service, ["planted"])
        name = kept_posts(node)[0]
        os.rename(os.path.join(box, name), os.path.join(elsewhere, name))
        os.symlink(os.path.join(elsewhere, name), os.path.join(box, name))
        fake_service.on_post = None
        calls.send_outbox(node)
        assert not fake_service.posts(), "a symbolic link was run as a post"
        assert "outbox entry %s is not a regular file; it is left alone" % name in door_script_log(node)
        return
    fake_service.on_post = None
    calls.post(node, "not kept")
    assert settle(node), "the sender did not end"
    log = door_script_log(node)
    assert not os.listdir(elsewhere), "a post went through the link: %r" % os.listdir(elsewhere)
    why = "is a symbolic link" if fault == "symlink" else "must be a directory of user"
    assert "posts from this call cannot be kept: " in log and why in log, log
    assert "cannot be kept (no usable outbox); it is not sent" in log, log
    assert not fake_service.posts()
    assert not os.path.exists(os.path.join(node, "postquip.sh"))


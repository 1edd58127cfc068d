"""QUIPWAL_SERVICE_URL through the build's door script, the real door, real
curl and the fake service (curl's proxy):

- the script and the door take and refuse the same URLs: a URL taken is
  where the list comes from; one refused downloads nothing, keeps the old
  list and is told at the start in both logs;
- the URL wins over QUIPWAL_SERVICE_HOST for the download and the post, and
  the sender takes the URL's host for the service itself;
- a post is refused by the door when the URL is not valid."""
import os
import shutil

import pytest

from door_env import MENU_PROMPT, door_script, door_script_log, kept_posts, \
    post_through_script, script_env, settle, start_on_socketpair, wait_for

pytestmark = pytest.mark.skipif(not shutil.which("curl", path="/usr/bin:/bin"),
                                reason="no curl on this machine (Debian package curl)")

SCRIPT_SAYS = "is not a valid service URL"
DOOR_SAYS = "The service URL QUIPWAL_SERVICE_URL="

URLS = [
    ("http://hub.example.net/api/quipwall.xml", True),
    ("http://hub.example.net:8080/walls/main-1/q_w~x.xml", True),
    ("http://[::1]:8080/api/quipwall.xml", True),
    ("https://hub.invalid/api/quipwall.xml", True),
    ("file:///etc/passwd", False),
    ("ftp://hub.example.net/x", False),
    ("HTTP://hub.example.net/x", False),
    ("https://hub.example.net", False),
    ("http://user:pw@hub.example.net/x", False),
    ("http://hub.example.net/x?y=1", False),
    ("http://hub.example.net/x'$(id)'", False),
    ("http://hub.example.net/a b", False),
    ("http://hub.example.net/{a,b}", False),
    ("http://hub.example.net/a%20b", False),
    ("http://-K.example.net/x", False),
    ("http://hub..example.net/x", False),
    ("http://hub.example.net:99999/x", False),
    ("http://hub.example.net:0/x", False),
    ("http://[g::1]/x", False),
    ("http://[::1]x/x", False),
    ("--config=/etc/passwd", False),
]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def list_in(node):
    """The node's list, whatever its line ends (the door gives it CR LF, a last one too)."""
    return read(os.path.join(node, "oneliners.xml")).replace(b"\r\n", b"\n").rstrip(b"\n")


def one_call(doors, node, env, keys=b"q"):
    """A whole call through the door script on /S: the menu, then keys."""
    d, line = start_on_socketpair("sh", [door_script(doors.binary), "1", node, "/S"], node,
                                  env=env)
    doors.keep(d)
    try:
        assert line.wait_for(MENU_PROMPT), "no menu: %r" % line.received[-300:]
        line.send(keys)
        line.drain(20)
        return d.wait(20)
    finally:
        line.close()


@pytest.mark.parametrize("url,valid", URLS, ids=[u for u, _ in URLS])
def test_the_script_and_the_door_take_the_same_urls(binary, nodes, door, fake_service, url,
                                                     valid):
    node = nodes.remote()
    before = list_in(node)
    env = script_env(binary, node, fake_service, https_proxy=fake_service.proxy,
                     QUIPWAL_SERVICE_URL=url, QUIPWAL_SERVICE_HOST="other.example.org")
    assert one_call(door, node, env) == 0
    settle(node)
    script_log = door_script_log(node)
    door_log = read(os.path.join(node, "quipwal.log")).decode("latin-1")
    assert (SCRIPT_SAYS in script_log) == (not valid), script_log
    assert (DOOR_SAYS in door_log) == (not valid), door_log
    gets = [r["url"] for r in fake_service.gets()]
    if not valid:
        assert gets == [], "downloaded from %r" % gets
        assert list_in(node) == before, "the list changed"
        assert "no list is downloaded" in script_log, script_log
    elif url.startswith("http://"):
        assert gets == [url], gets  # the proxy sees the URL as it stands
        assert list_in(node) != before, "the list was not replaced"
    else:
        assert "list download from %s failed" % url in script_log, script_log


def test_the_url_wins_over_the_host_for_the_list_and_the_post(binary, nodes, door,
                                                               fake_service):
    node = nodes.remote()
    url = "http://wall.example.org:8080/walls/main/api/quipwall.xml"
    env = script_env(binary, node, fake_service, QUIPWAL_SERVICE_URL=url,
                     QUIPWAL_SERVICE_HOST="other.example.org")
    post_through_script(door, node, env, "over the URL")
    assert wait_for(lambda: fake_service.posts(), 20), door_script_log(node)
    assert [r["url"] for r in fake_service.gets()] == [url]
    assert [r["url"] for r in fake_service.posts()] == [url]
    assert settle(node)
    assert kept_posts(node) == []


def test_the_sender_takes_the_urls_host_for_the_service(binary, nodes, door):
    """Nobody listens at the URL's port: the post is kept as one for the
    service itself (the posts after it wait too), not as one for another
    host."""
    node = nodes.remote()
    env = script_env(binary, node, QUIPWAL_SERVICE_URL="http://127.0.0.1:9/api/quipwall.xml",
                     QUIPWAL_SERVICE_HOST="other.example.org")
    post_through_script(door, node, env, "to nobody")
    assert settle(node)
    log = door_script_log(node)
    assert "post failed: the service could not be reached (curl code 7" in log, log
    assert "it and the posts after it are kept for the next call" in log, log
    assert len(kept_posts(node)) == 1


def test_a_bad_url_refuses_the_post(binary, nodes, door, fake_service):
    node = nodes.remote()
    env = script_env(binary, node, fake_service, QUIPWAL_SERVICE_URL="http://hub.example.net/x?y")
    d, line = start_on_socketpair("sh", [door_script(binary), "1", node, "/S"], node, env=env)
    door.keep(d)
    try:
        assert line.wait_for(MENU_PROMPT)
        line.send("a")
        assert line.wait_for("Say what?", 5)
        line.send("never sent\r")
        assert line.wait_for("Add this?")
        line.send("y\r", ignore_closed=True)
        line.drain(20)
        assert d.wait(20) == 1
    finally:
        line.close()
    assert settle(node)
    assert "The service URL (QUIPWAL_SERVICE_URL) is not a valid service URL" in \
        d.stderr_text(), d.stderr_text()
    assert kept_posts(node) == [] and fake_service.requests == []

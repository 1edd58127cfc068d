"""Every refusal of a post, through the real hub: the status, its one-line
reason, the challenge on 401, and nothing stored."""
import sqlite3

import pytest

import hub_env


def count(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT count(*) FROM oneliners").fetchone()[0]


# Passwords that no path or time in the log can hold by chance (the log is
# searched for them: a random directory name once held "pw1").
PW1 = "Refusal-Pw-One"
PW2 = "Refusal-Pw-Two"


@pytest.fixture
def hub(db, start_hub):
    hub_env.add_account(db, "bbs1", PW1)
    hub_env.add_account(db, "gone", PW2)
    assert hub_env.cli(db, "account", "disable", "gone").returncode == 0
    return start_hub()


GOOD = hub_env.form("hello", "Sam", "Test BBS")

CASES = [
    # (what, body, user, password, content type, status, reason)
    ("no credentials", GOOD, None, None, "application/x-www-form-urlencoded", 401,
     "credentials required: HTTP Basic with a hub account"),
    ("wrong password", GOOD, "bbs1", "nope", "application/x-www-form-urlencoded", 401,
     "wrong account name or password"),
    ("unknown account", GOOD, "nobody", PW1, "application/x-www-form-urlencoded", 401,
     "wrong account name or password"),
    ("name outside the safe set", GOOD, "bbs 1", PW1, "application/x-www-form-urlencoded", 401,
     "credentials required: HTTP Basic with a hub account"),
    ("disabled account", GOOD, "gone", PW2, "application/x-www-form-urlencoded", 401,
     "the account gone is disabled"),
    ("missing field", "oneliner=x&alias=y", "bbs1", PW1, "application/x-www-form-urlencoded",
     400, "the field bbsname is missing"),
    ("field twice", GOOD + "&oneliner=again", "bbs1", PW1, "application/x-www-form-urlencoded",
     400, "the field oneliner is given twice"),
    ("empty text", hub_env.form("   ", "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the one-liner is empty"),
    ("text of 81", hub_env.form("x" * 81, "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the one-liner is longer than 80 characters"),
    ("alias of 31", hub_env.form("x", "a" * 31, "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the alias is longer than 30 characters"),
    ("BBS name of 61", hub_env.form("x", "a", "b" * 61), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the BBS name is longer than 60 characters"),
    ("control character", hub_env.form("ring\x07", "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the one-liner holds a control character"),
    ("escape in the alias", hub_env.form("x", "\x1b[2J", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the alias holds a control character"),
    ("broken escape", "oneliner=%zz&alias=a&bbsname=b", "bbs1", PW1,
     "application/x-www-form-urlencoded", 400,
     "malformed form data: a percent sign not followed by two hex digits"),
    ("not a form", GOOD, "bbs1", PW1, "text/plain", 415,
     "the body must be application/x-www-form-urlencoded"),
    ("a line end in the text", hub_env.form("one|CRtwo", "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400,
     "the one-liner holds the pipe code for a line end (|CR)"),
    ("eighteen line ends", hub_env.form("|CR" * 18, "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400,
     "the one-liner holds the pipe code for a line end (|CR)"),
    ("a line end in the alias", hub_env.form("x", "Sam|CR", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400, "the alias holds the pipe code for a line end (|CR)"),
    ("a right-to-left override", hub_env.form("\u202eevil".encode(), "a", "b"), "bbs1", PW1,
     "application/x-www-form-urlencoded", 400,
     "the one-liner holds an invisible format or bidirectional control character"),
    ("a zero-width space in the BBS name", hub_env.form("x", "a", "B\u200bB".encode()), "bbs1",
     PW1, "application/x-www-form-urlencoded", 400,
     "the BBS name holds an invisible format or bidirectional control character"),
    ("body over 4 KB", GOOD + "&pad=" + "p" * 4100, "bbs1", PW1,
     "application/x-www-form-urlencoded", 413, "the request body is larger than 4096 bytes"),
]


@pytest.mark.parametrize("what,body,user,password,ctype,status,reason", CASES,
                         ids=[c[0] for c in CASES])
def test_refusal(hub, db, what, body, user, password, ctype, status, reason):
    got, headers, answer = hub.post(body, user, password, content_type=ctype)
    assert (got, answer) == (status, (reason + "\n").encode())
    if status == 401:
        assert headers["www-authenticate"] == 'Basic realm="quipwal-hub", charset="UTF-8"'
    assert count(db) == 0
    # The hub logs the refusal on one line, without the password.
    assert hub_env.wait_for(lambda: reason in hub.log(), 5)
    assert password is None or password not in hub.log()


def test_limits_count_characters_not_bytes(hub, db):
    for text in ("x" * 80, "\u00e9" * 80, "\u2591" * 80, "\U0001f600" * 80):
        status, _, body = hub.post(hub_env.form(text.encode("utf-8"), "\u00e9" * 30, "b"),
                                   "bbs1", PW1)
        assert status == 201, body
    # 80 code page 437 bytes become 80 characters of two or three bytes each,
    # and the same text as a UTF-8 door's: so it counts as the same one-liner.
    status, _, body = hub.post(hub_env.form(b"\xb0" * 80, "a", "b"), "bbs1", PW1)
    assert (status, body) == (
        429, b"the same one-liner came from this account in the last 10 minutes\n")
    status, _, body = hub.post(hub_env.form(b"\xb1" * 80, b"\x82" * 30, b"\xdb" * 60),
                               "bbs1", PW1)
    assert status == 201, body
    assert count(db) == 5


def test_ten_a_minute_then_429(hub, db):
    for i in range(10):
        status, _, body = hub.post(hub_env.form("post %d" % i, "a", "b"), "bbs1", PW1)
        assert status == 201, body
    status, headers, body = hub.post(hub_env.form("one too many", "a", "b"), "bbs1", PW1)
    assert (status, body) == (429, b"more than 10 posts a minute from this account\n")
    assert headers["retry-after"] == "60"
    assert count(db) == 10


def test_same_text_twice_then_429(hub, db, start_hub):
    assert hub.post(GOOD, "bbs1", PW1)[0] == 201
    status, _, body = hub.post(GOOD, "bbs1", PW1)
    assert (status, body) == (
        429, b"the same one-liner came from this account in the last 10 minutes\n")
    assert count(db) == 1


def test_settings_move_the_limits(db, start_hub):
    hub_env.add_account(db, "bbs1", PW1)
    hub = start_hub("--max-posts-per-minute", "2", "--repeat-window", "90")
    assert hub.post(GOOD, "bbs1", PW1)[0] == 201
    assert hub.post(GOOD, "bbs1", PW1)[2] == (
        b"the same one-liner came from this account in the last 90 seconds\n")
    assert hub.post(hub_env.form("b", "a", "b"), "bbs1", PW1)[0] == 201
    assert hub.post(hub_env.form("c", "a", "b"), "bbs1", PW1)[2] == (
        b"more than 2 posts a minute from this account\n")


def test_oversized_bodies_of_every_kind(hub, db):
    auth = hub_env.basic("bbs1", PW1)
    head = ("POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n" % auth)
    # Chunked: the library does not count it, the hub does.
    chunk = b"p" * 3000
    chunked = (head + "Transfer-Encoding: chunked\r\n\r\n").encode() + \
        b"".join(b"%x\r\n%s\r\n" % (len(chunk), chunk) for _ in range(2)) + b"0\r\n\r\n"
    reply = hub_env.raw_exchange(hub, chunked)
    assert reply.startswith(b"HTTP/1.1 413 "), reply[:200]
    # A huge declared length is answered without reading it all.
    reply = hub_env.raw_exchange(hub, (head + "Content-Length: 100000000\r\n\r\n").encode()
                                 + b"p" * 50000)
    assert reply.startswith(b"HTTP/1.1 413 "), reply[:200]
    # A compressed body could unpack to any size: refused unread.
    reply = hub_env.raw_exchange(hub, (head + "Content-Encoding: gzip\r\nContent-Length: 10\r\n"
                                       "\r\n").encode() + b"\x1f\x8b" + b"\0" * 8)
    assert reply.startswith(b"HTTP/1.1 415 "), reply[:200]
    assert b"compressed request bodies are not accepted" in reply
    assert count(db) == 0
    assert hub.post(GOOD, "bbs1", PW1)[0] == 201  # and the hub carries on


def test_other_methods_and_paths(hub):
    status, headers, body = hub_env.request(hub, "PUT", hub_env.WALL_PATH, body=b"x")
    assert (status, headers["allow"]) == (405, "GET, HEAD, POST")
    status, _, body = hub_env.request(hub, "GET", "/elsewhere")
    assert (status, body) == (404, b"not found; the wall is at /api/quipwall.xml\n")

"""The wall for other software and for operators: the JSON's pages against
the stored rows (from memory and from the database beyond it), the Atom
feed, the event stream, /healthz and /metrics, the page's headers."""
import json
import os
import re
import socket
import sqlite3
import time
import xml.etree.ElementTree as ET

import pytest

import hub_env

ATOM = "{http://www.w3.org/2005/Atom}"


def get(hub, path, headers=None):
    return hub_env.request(hub, "GET", path, headers=headers)


def write_list(path, count):
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n')
        for i in range(count):
            f.write("<oneliner><text>line %d &amp; |1%dcolour</text><alias>A%d</alias>"
                    "<bbsname>BBS %d</bbsname><posted>2026-01-01T00:%02d:%02dZ</posted>"
                    "</oneliner>\n" % (i, i % 6, i % 7, i % 3, (i // 60) % 60, i % 60))
        f.write("</oneliners>\n")


def stored_rows(db):
    """The one-liners on the wall as the API gives them, newest first."""
    with sqlite3.connect(db) as c:
        rows = c.execute("SELECT id, text, alias, bbsname, account, posted_ms FROM oneliners "
                         "WHERE removed_ms IS NULL ORDER BY id DESC").fetchall()
    return [{"id": i, "text": t, "alias": a, "bbs": b, "account": acct,
             "posted": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ms // 1000))}
            for i, t, a, b, acct, ms in rows]


def page(hub, query=""):
    status, headers, body = get(hub, "/api/quipwall.json" + query)
    assert status == 200, body
    assert headers["content-type"] == "application/json"
    return json.loads(body)["oneliners"]


@pytest.fixture
def big_hub(db, workdir, start_hub):
    """A hub of 1,205 one-liners, a few removed and one posted by an account,
    so pages reach past the 1,000 kept in memory."""
    path = os.path.join(workdir, "list.xml")
    write_list(path, 1205)
    assert hub_env.cli(db, "import", path).returncode == 0
    for removed in ("1204", "600", "150", "3"):
        assert hub_env.cli(db, "remove", removed).returncode == 0
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub()
    assert hub.post(hub_env.form("posted <now>", "Sam", "Test"), "bbs1", "pw1")[0] == 201
    return hub


def test_json_pages_are_the_stored_rows(db, big_hub):
    hub = big_hub
    rows = stored_rows(db)
    assert len(rows) == 1202
    assert page(hub) == rows[:100]  # the wall: --max-entries
    assert page(hub, "?limit=1000") == rows[:1000]
    assert page(hub, "?limit=7&before=%d" % rows[20]["id"]) == rows[21:28]
    # Further back than memory holds: from the database, the same rows.
    assert page(hub, "?limit=50&before=%d" % rows[1100]["id"]) == rows[1101:1151]
    assert page(hub, "?limit=1000&before=%d" % rows[500]["id"]) == rows[501:1202]
    # since: the ones right after the id, newest first.
    assert page(hub, "?since=%d&limit=3" % rows[10]["id"]) == rows[7:10]
    assert page(hub, "?since=%d&limit=5" % rows[1150]["id"]) == rows[1145:1150]
    assert page(hub, "?since=%d" % rows[0]["id"]) == []
    assert page(hub, "?since=9223372036854775807") == []
    assert page(hub, "?before=1") == []
    # Every page walked back, and every page walked forward, is every row once.
    walked, before = [], None
    while True:
        got = page(hub, "?limit=333" + ("&before=%d" % before if before else ""))
        if not got:
            break
        walked += got
        before = got[-1]["id"]
    assert walked == rows
    walked, since = [], 0
    while True:
        got = page(hub, "?limit=400&since=%d" % since)
        if not got:
            break
        walked = got + walked
        since = got[0]["id"]
    assert walked == rows
    assert rows[0]["account"] == "bbs1" and rows[0]["text"] == "posted <now>"
    assert rows[1]["account"] is None


def test_json_entity_tags_and_bad_queries(db, big_hub):
    hub = big_hub
    for query in ("", "?limit=5&before=900"):
        status, headers, body = get(hub, "/api/quipwall.json" + query)
        assert status == 200
        tag = headers["etag"]
        status, again, rest = get(hub, "/api/quipwall.json" + query, {"If-None-Match": tag})
        assert (status, rest, again["etag"]) == (304, b"", tag)
        assert headers["access-control-allow-origin"] == "*"
    for query, reason in (("?limit=0", b"limit wants a number from 1 to 1000\n"),
                          ("?limit=1001", b"limit wants a number from 1 to 1000\n"),
                          ("?before=x", b"before wants a one-liner's id (a number)\n"),
                          ("?before=5&since=1", b"before and since cannot be given together\n"),
                          ("?limit=1&limit=2", b"limit is given twice\n"),
                          ("?page=2", b"unknown parameter; the wall takes limit, before and since\n"),
                          ("?limit=%GG", b"malformed query: a percent sign not followed by two "
                                         b"hex digits\n")):
        status, _, body = get(hub, "/api/quipwall.json" + query)
        assert (status, body) == (400, reason), query


def test_atom_feed_is_valid_and_its_ids_stay(db, start_hub):
    assert hub_env.cli(db, "import", os.path.join(hub_env.FIXTURES, "seed.xml")).returncode == 0
    hub = start_hub("--title", "Harbour <Net>")
    status, headers, body = get(hub, "/feed.atom")
    assert status == 200 and headers["content-type"] == "application/atom+xml; charset=utf-8"
    feed = ET.fromstring(body)
    assert feed.tag == ATOM + "feed"
    assert feed.find(ATOM + "title").text == "Harbour <Net>"
    assert feed.find(ATOM + "updated").text == "2026-12-03T00:00:00Z"
    assert feed.find(ATOM + "author/" + ATOM + "name").text
    feed_id = feed.find(ATOM + "id").text
    assert re.fullmatch(r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                        r"[0-9a-f]{12}", feed_id)
    entries = feed.findall(ATOM + "entry")
    assert [e.find(ATOM + "title").text for e in entries] == [
        "Pipe codes stay", "Second & <newer>", "First post, café ░▒▓"]
    for e in entries:
        for child in ("id", "updated", "content", "author/" + ATOM + "name"):
            assert e.find(ATOM + child) is not None and e.find(ATOM + child).text, child
        assert e.find(ATOM + "content").get("type") == "text"
    assert entries[1].find(ATOM + "author/" + ATOM + "name").text == "O'Brien at \"Quoted\" BBS"
    ids = [e.find(ATOM + "id").text for e in entries]
    assert len(set(ids + [feed_id])) == 4
    # A restart keeps every id; 304 for an unchanged feed.
    hub.stop()
    hub = start_hub()
    again = ET.fromstring(get(hub, "/feed.atom")[2])
    assert [e.find(ATOM + "id").text for e in again.findall(ATOM + "entry")] == ids
    assert get(hub, "/feed.atom", {"If-None-Match": get(hub, "/feed.atom")[1]["etag"]})[0] == 304


def test_healthz_while_the_database_answers(db, start_hub, workdir):
    hub = start_hub()
    assert get(hub, "/healthz")[:3:2] == (200, b"ok\n")
    # Moved away: posts would go into a file that is not the database any more.
    aside = os.path.join(workdir, "aside.sqlite")
    os.rename(db, aside)
    status, _, body = get(hub, "/healthz")
    assert (status, body) == (503, b"the database file the hub uses is no longer at its path\n")
    os.rename(aside, db)
    assert get(hub, "/healthz")[0] == 200
    # Replaced by another file, or gone.
    os.rename(db, aside)
    with open(db, "wb") as f:
        f.write(b"not a database")
    assert get(hub, "/healthz")[0] == 503
    os.unlink(db)
    assert get(hub, "/healthz")[0] == 503
    assert hub_env.request(hub, "HEAD", "/healthz")[0] == 503


def metrics(hub):
    status, headers, body = get(hub, "/metrics")
    assert status == 200 and headers["content-type"].startswith("text/plain; version=0.0.4")
    out = {}
    for line in body.decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


def test_metrics_move_with_posts_and_refusals(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    assert hub_env.cli(db, "ban", "add", "words", "warez").returncode == 0
    hub = start_hub()
    before = metrics(hub)
    assert hub.post(hub_env.form("one", "a", "b"), "bbs1", "pw1")[0] == 201
    assert hub.post(hub_env.form("two", "a", "b"), "bbs1", "pw1")[0] == 201
    assert hub.post(hub_env.form("free warez", "a", "b"), "bbs1", "pw1")[:3:2] == (
        400, b"not accepted on this wall\n")
    assert hub.post(hub_env.form("x", "a", "b"), "bbs1", "wrong")[0] == 401
    assert hub.post("oneliner=x", "bbs1", "pw1")[0] == 400
    assert hub.get()[0] == 200
    after = metrics(hub)

    def moved(name):
        return after.get(name, 0) - before.get(name, 0)

    assert moved("quipwal_hub_posts_stored_total") == 2
    assert moved('quipwal_hub_posts_refused_total{reason="banned"}') == 1
    assert moved('quipwal_hub_posts_refused_total{reason="wrong_login"}') == 1
    assert moved('quipwal_hub_posts_refused_total{reason="bad_request"}') == 1
    assert moved('quipwal_hub_http_requests_total{route="wall_xml",status="201"}') == 2
    assert moved('quipwal_hub_http_requests_total{route="wall_xml",status="400"}') == 2
    assert moved('quipwal_hub_http_requests_total{route="wall_xml",status="200"}') == 1
    # Each post handed to the writer was timed (the banned one too).
    assert moved("quipwal_hub_post_store_seconds_count") == 3
    assert moved('quipwal_hub_post_store_seconds_bucket{le="+Inf"}') == 3
    assert after["quipwal_hub_wall_oneliners"] == 2
    # Wrong passwords from one address: the sixth is throttled.
    for _ in range(4):
        assert hub.post(hub_env.form("x", "a", "b"), "bbs1", "wrong")[0] == 401
    assert hub.post(hub_env.form("x", "a", "b"), "bbs1", "wrong")[0] == 429
    assert metrics(hub)["quipwal_hub_logins_throttled_total"] == 1
    # The figures of a route no one asked for are not there; a 404 counts as routed nowhere.
    assert get(hub, "/nowhere")[0] == 404
    assert metrics(hub)['quipwal_hub_http_requests_total{route="none",status="404"}'] == 1


class EventReader:
    """A raw client of /api/events: reads the stream's events as they come."""

    def __init__(self, hub, headers=b""):
        self.sock = socket.create_connection((hub.host, hub.port), timeout=20)
        self.sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\n")
        self.buffer = b""
        head = self.until(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        assert b"Content-Type: text/event-stream" in head
        self.chunked = b"Transfer-Encoding: chunked" in head
        self.text = ""

    def until(self, mark):
        while mark not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError(self.buffer)
            self.buffer += data
        at = self.buffer.index(mark) + len(mark)
        got, self.buffer = self.buffer[:at], self.buffer[at:]
        return got

    def more(self):
        """The stream's text so far, its chunk framing taken out."""
        while True:
            if self.chunked:
                size_line = self.until(b"\r\n")
                size = int(size_line.strip(), 16)
                if size == 0:
                    raise EOFError("the stream ended")
                while len(self.buffer) < size + 2:
                    data = self.sock.recv(65536)
                    if not data:
                        raise EOFError(self.buffer)
                    self.buffer += data
                self.text += self.buffer[:size].decode()
                self.buffer = self.buffer[size + 2:]
            else:
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError("the stream ended")
                self.text += data.decode()
            return self.text

    def next_block(self, timeout=5):
        """The next block of lines (an event or a comment) up to its empty line."""
        self.sock.settimeout(timeout)
        while "\n\n" not in self.text:
            self.more()
        block, self.text = self.text.split("\n\n", 1)
        return block

    def next_event(self, timeout=5):
        while True:
            block = self.next_block(timeout)
            fields = {}
            for line in block.split("\n"):
                if line.startswith(":") or not line:
                    continue
                name, _, value = line.partition(": ")
                fields[name] = value
            if "event" in fields:
                return fields

    def close(self):
        self.sock.close()


def test_event_stream_sends_each_new_wall_at_once(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub()
    reader = EventReader(hub)
    first = reader.next_event()
    assert first["event"] == "wall" and json.loads(first["data"]) == {"oneliners": []}
    assert hub.post(hub_env.form("|12hi", "Sam", "Cave"), "bbs1", "pw1")[0] == 201
    stored = time.time()  # answered 201: stored (the password's check took its time before)
    event = reader.next_event()
    assert time.time() - stored < 1.0
    oneliner = json.loads(event["data"])["oneliners"][0]
    assert oneliner["id"] == 1 and oneliner["text"] == [[12, 0, "hi"]]
    assert oneliner["alias"] == [[12, 0, "["], [15, 0, "Sam"], [7, 0, "]"]]
    assert event["id"] == hub.get()[1]["etag"].strip('"')  # the wall's tag
    # A removal on the command line is an event too.
    assert hub_env.cli(db, "remove", "1").returncode == 0
    assert json.loads(reader.next_event()["data"]) == {"oneliners": []}
    # A reconnection that has the current wall is sent nothing until it changes.
    current = hub.get()[1]["etag"].strip('"')
    again = EventReader(hub, b"Last-Event-ID: " + current.encode() + b"\r\n")
    with pytest.raises(socket.timeout):
        again.next_event(timeout=0.5)
    assert hub.post(hub_env.form("later", "Sam", "Cave"), "bbs1", "pw1")[0] == 201
    assert json.loads(again.next_event()["data"])["oneliners"][0]["id"] == 2
    reader.close()
    again.close()


def test_event_streams_are_held_without_threads_and_end_with_the_hub(db, start_hub):
    """More streams than the hub has threads, each suspended; a heartbeat
    comes every 15 s; the per-address limit counts them; SIGTERM ends them."""
    hub = start_hub("--threads", "1", "--max-connections-per-address", "40")
    readers = [EventReader(hub) for _ in range(30)]
    for r in readers:
        assert r.next_event()["event"] == "wall"
    assert get(hub, "/api/quipwall.xml")[0] == 200  # the one thread still serves
    assert metrics(hub)["quipwal_hub_event_clients"] == 30
    extra = [socket.create_connection((hub.host, hub.port), timeout=5) for _ in range(12)]
    for s in extra[-2:]:
        s.settimeout(20)  # (a loaded machine's sanitizer build takes its time)
        assert s.recv(1) == b""  # beyond 40 from one address: closed at once
    for s in extra:
        s.close()
    assert readers[0].next_block(timeout=17).startswith(":")
    began = time.time()
    assert hub.stop() == 0
    assert time.time() - began < 5
    for r in readers:
        with pytest.raises((EOFError, ConnectionResetError)):
            for _ in range(3):  # a heartbeat may have come before the end
                r.next_block(timeout=5)
        r.close()


def test_the_page_and_its_files(db, start_hub):
    hub = start_hub()
    status, headers, body = get(hub, "/")
    assert status == 200 and headers["content-type"] == "text/html; charset=utf-8"
    policy = headers["content-security-policy"]
    assert "script-src 'self'" in policy and "unsafe-inline" not in policy
    assert "default-src 'none'" in policy and "frame-ancestors 'none'" in policy
    assert headers["x-content-type-options"] == "nosniff"
    assert headers["referrer-policy"] == "no-referrer"
    assert b"No one-liners yet." in body
    assert get(hub, "/wall")[2] == body
    for path, kind in (("/static/wall.js", "text/javascript; charset=utf-8"),
                       ("/static/wall.css", "text/css; charset=utf-8"),
                       ("/static/icon.svg", "image/svg+xml")):
        status, headers, file_body = get(hub, path)
        assert (status, headers["content-type"]) == (200, kind), path
        assert path.encode() in body
        assert get(hub, path, {"If-None-Match": headers["etag"]})[0] == 304
    status, headers, _ = hub_env.request(hub, "POST", "/")
    assert (status, headers["allow"]) == (405, "GET, HEAD")

"""Nothing acknowledged is lost: a restart keeps everything, a kill -9 in the
middle of posting loses no post that was answered 201, and SIGTERM or SIGINT
finish the requests under way and exit 0."""
import http.client
import signal
import socket
import sqlite3
import threading
import time

import hub_env


def ids_in(db):
    with sqlite3.connect(db) as c:
        assert c.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        return {row[0] for row in c.execute("SELECT id FROM oneliners")}


def test_a_restart_keeps_everything(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub()
    for i in range(3):
        assert hub.post(hub_env.form("kept %d" % i, "a", "b"), "bbs1", "pw1")[0] == 201
    wall = hub.get()
    assert hub.stop() == 0
    hub = start_hub()
    again = hub.get()
    assert again[2] == wall[2] and again[1]["etag"] == wall[1]["etag"]
    status, _, body = hub.post(hub_env.form("after", "a", "b"), "bbs1", "pw1")
    assert (status, body) == (201, b"4\n")


def test_kill_9_while_posting_loses_no_answered_post(db, start_hub):
    names = [("bbs%d" % i, "pw%d" % i) for i in range(8)]
    hub_env.add_accounts(db, names)
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    acked = set()
    lock = threading.Lock()
    stop = threading.Event()

    def poster(name, password):
        n = 0
        while not stop.is_set():
            try:
                conn = hub.connection(timeout=5)
                conn.request("POST", hub_env.WALL_PATH,
                             body=hub_env.form("%s %d" % (name, n), "a", "b"),
                             headers={"Authorization": hub_env.basic(name, password),
                                      "Content-Type": "application/x-www-form-urlencoded"})
                r = conn.getresponse()
                body = r.read()
                conn.close()
            except (OSError, http.client.HTTPException):
                return  # the hub is gone
            if r.status == 201:
                with lock:
                    acked.add(int(body))
            n += 1

    threads = [threading.Thread(target=poster, args=a) for a in names]
    for t in threads:
        t.start()
    assert hub_env.wait_for(lambda: len(acked) >= 300, 60), len(acked)
    hub.kill()  # SIGKILL in the middle of the stream
    stop.set()
    for t in threads:
        t.join(30)
    stored = ids_in(db)
    assert acked <= stored, sorted(acked - stored)[:10]
    # The hub starts again on what was left and carries on.
    hub = start_hub("--max-posts-per-minute", "0")
    assert hub.post(hub_env.form("after the crash", "a", "b"), "bbs0", "pw0")[0] == 201


def test_sigterm_finishes_a_post_under_way(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub("--timeout", "30")
    # An idle keep-alive connection must not hold up the stop.
    idle = hub.connection()
    idle.request("GET", hub_env.WALL_PATH)
    assert idle.getresponse().read()
    body = hub_env.form("in flight", "a", "b").encode()
    s = socket.create_connection((hub.host, hub.port), timeout=30)
    s.sendall(("POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
               % (hub_env.basic("bbs1", "pw1"), len(body))).encode() + body[:5])
    time.sleep(0.3)
    hub.proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    assert hub.proc.poll() is None, "the hub left a request unanswered"
    s.sendall(body[5:])
    reply = b""
    while b"\r\n\r\n" not in reply or not reply.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    s.close()
    assert reply.startswith(b"HTTP/1.1 201 "), reply
    assert hub.stop(timeout=20) == 0  # well before the 30 s keep-alive timeout
    idle.close()
    assert "stopping on SIGTERM" in hub.log() and hub.log().rstrip().endswith("stopped")
    assert len(ids_in(db)) == 1


def test_sigint_exits_0(start_hub):
    hub = start_hub()
    assert hub.get()[0] == 200
    assert hub.stop(signal.SIGINT) == 0
    assert "stopping on SIGINT" in hub.log()


def test_a_taken_address_is_an_error(db, start_hub):
    """A second hub on the same port fails; it does not share the port."""
    hub = start_hub()
    r = hub_env.cli(db, "serve", "--listen", hub.address, timeout=30)
    assert r.returncode == 1
    assert b"cannot listen on " + hub.address.encode() in r.stderr

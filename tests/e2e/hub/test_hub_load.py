"""Many BBSes at once: 50 posters in parallel lose nothing; slow, stalled
and greedy clients hold only their own connection."""
import http.client
import re
import socket
import sqlite3
import threading
import time

import hub_env

POSTERS, EACH = 50, 10


def test_fifty_posters_at_once_none_lost(db, start_hub):
    accounts = [("bbs%02d" % i, "pw%02d" % i) for i in range(POSTERS)]
    hub_env.add_accounts(db, accounts)
    hub = start_hub()
    acked = {}
    failures = []
    start = threading.Barrier(POSTERS)

    def poster(name, password):
        conn = hub.connection(timeout=30)  # one keep-alive connection per BBS
        start.wait()
        try:
            for i in range(EACH):
                body = hub_env.form("%s says %d" % (name, i), name, "BBS " + name)
                conn.request("POST", hub_env.WALL_PATH, body=body, headers={
                    "Authorization": hub_env.basic(name, password),
                    "Content-Type": "application/x-www-form-urlencoded"})
                r = conn.getresponse()
                answer = r.read()
                if r.status != 201:
                    failures.append((name, i, r.status, answer))
                    continue
                acked[int(answer)] = (name, "%s says %d" % (name, i))
        except (OSError, http.client.HTTPException) as e:
            failures.append((name, repr(e)))
        finally:
            conn.close()

    threads = [threading.Thread(target=poster, args=a) for a in accounts]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert failures == []
    assert len(acked) == POSTERS * EACH
    with sqlite3.connect(db) as c:
        rows = {i: (a, t) for i, a, t in c.execute("SELECT id, account, text FROM oneliners")}
    assert rows == acked
    # The wall shows the newest 100 (the default --max-entries), as stored.
    wall = hub.get()[2].decode()
    newest = sorted(acked, reverse=True)[:100]
    assert re.findall(r"<id>(\d+)</id>", wall) == [str(i) for i in newest]


def stalled_connection(hub, partial=b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n"):
    s = socket.create_connection((hub.host, hub.port), timeout=60)
    s.sendall(partial)
    return s


def test_stalled_clients_hold_only_their_connection(start_hub):
    hub = start_hub("--threads", "4", "--timeout", "30")
    stalled = [stalled_connection(hub) for _ in range(3)]
    try:
        time.sleep(0.3)
        # The fourth thread still serves, again and again, while three stall.
        for _ in range(20):
            conn = hub.connection(timeout=10)
            conn.request("GET", hub_env.WALL_PATH)
            assert conn.getresponse().status == 200
            conn.close()
    finally:
        for s in stalled:
            s.close()


def closed_by_hub(s, within):
    """Whether the hub closes the connection within `within` seconds."""
    s.settimeout(within)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def test_slow_clients_are_cut_off(start_hub):
    hub = start_hub("--threads", "2", "--timeout", "1")
    # Silent after half a request: the read timeout ends it.
    s = stalled_connection(hub)
    assert closed_by_hub(s, 20)
    s.close()
    # A byte every half second never trips the read timeout, but the whole
    # request has a deadline (three times the timeout).
    s = stalled_connection(hub, b"GET /api/quipwall.xml HTTP/1.1\r\n")
    began = time.time()
    cut = False
    while time.time() - began < 20 and not cut:
        try:
            s.sendall(b"X")
        except OSError:
            cut = True
            break
        s.settimeout(0.5)
        try:
            if s.recv(4096) == b"":
                cut = True
        except socket.timeout:
            pass
        except ConnectionResetError:
            cut = True
    s.close()
    assert cut, "a trickling client kept its connection"
    # An idle keep-alive connection is closed after the timeout too.
    conn = hub.connection()
    conn.request("GET", hub_env.WALL_PATH)
    assert conn.getresponse().read()
    assert closed_by_hub(conn.sock, 20)
    conn.close()
    assert hub.get()[0] == 200


def test_endless_headers_are_refused(start_hub):
    hub = start_hub()
    s = socket.create_connection((hub.host, hub.port), timeout=20)
    s.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n")
    try:
        for i in range(20000):  # 2 MB of header lines, each short
            s.sendall(b"X-Filler-%05d: %s\r\n" % (i, b"y" * 80))
    except OSError:
        pass  # the hub stopped reading and closed: what it should do
    reply = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    s.close()
    # The head outgrew the connection's memory: 431, and closed.
    assert reply == b"" or reply.startswith(b"HTTP/1.1 431 "), reply[:100]
    assert hub.get()[0] == 200  # and the hub is fine

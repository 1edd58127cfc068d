"""The hub's edge on the wire: strict framing (every 400 closes), slow and
idle clients beside a wall download, the connection limits, throttled
failed logins, the Idempotency-Key, X-Forwarded-For behind a trusted proxy,
and the signals. Raw sockets where the bytes matter; other source addresses
of the loopback range stand for other clients."""
import http.client
import resource
import signal
import socket
import sqlite3
import statistics
import threading
import time

import pytest

import hub_env

GOOD = hub_env.form("hello", "Sam", "Test BBS")


def rows(db):
    with sqlite3.connect(db) as c:
        return c.execute("SELECT id, text, idempotency_key FROM oneliners ORDER BY id").fetchall()


@pytest.fixture(autouse=True, scope="module")
def many_files():
    """Room for the many sockets some of these tests open."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def connect(hub, source="127.0.0.1", timeout=10):
    return socket.create_connection((hub.host, hub.port), timeout=timeout, source_address=(source, 0))


def exchange(hub, data, timeout=5):
    """Sends data on a new connection; returns (what came back, closed by the hub)."""
    s = connect(hub, timeout=timeout)
    s.sendall(data)
    got, closed = b"", False
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            got += chunk
    except socket.timeout:
        pass
    except ConnectionResetError:
        closed = True
    s.close()
    return got, closed


def timed_gets(hub, count, source="127.0.0.2"):
    """GETs of the wall on one keep-alive connection from another address:
    each one's time in seconds."""
    conn = http.client.HTTPConnection(hub.host, hub.port, timeout=10, source_address=(source, 0))
    times = []
    try:
        for _ in range(count):
            began = time.perf_counter()
            conn.request("GET", hub_env.WALL_PATH)
            r = conn.getresponse()
            r.read()
            assert r.status == 200
            times.append(time.perf_counter() - began)
    finally:
        conn.close()
    return times


def p99(times):
    return sorted(times)[max(0, int(len(times) * 0.99) - 1)]


SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
FRAMING = [
    ("Content-Length and Transfer-Encoding",
     b"POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED,
     b"bad request: both Content-Length and Transfer-Encoding\n"),
    ("two Content-Lengths",
     b"POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
     b"Content-Length: 0\r\n\r\nhello" + SMUGGLED,
     b"bad request: Content-Length values that differ\n"),
    ("xchunked",
     b"POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n"
     b"5\r\nhello\r\n0\r\n\r\n" + SMUGGLED,
     b"bad request: a transfer coding other than chunked\n"),
    ("a bare CR in a header",
     b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nX-A: one\rX-B: two\r\n\r\n" + SMUGGLED,
     b"bad request: a header holds a CR, LF or NUL byte\n"),
    ("a malformed request behind a good one's head",
     b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nBad Name: x\r\n\r\n" + SMUGGLED,
     b"bad request: a header name that is no token\n"),
]


@pytest.mark.parametrize("what,data,reason", FRAMING, ids=[f[0] for f in FRAMING])
def test_badly_framed_requests_get_400_and_a_closed_connection(start_hub, what, data, reason):
    hub = start_hub()
    got, closed = exchange(hub, data)
    assert got.startswith(b"HTTP/1.1 400 "), got[:200]
    assert got.endswith(b"\r\n\r\n" + reason), got
    assert b"Connection: close" in got
    assert closed, "the connection stayed open after a 400"
    # Nothing behind the 400 was taken for a request.
    assert got.count(b"HTTP/1.1 ") == 1, got
    assert reason.decode().strip() in hub.log()
    assert hub.get()[0] == 200


def test_well_framed_requests_keep_their_connection(start_hub):
    hub = start_hub()
    s = connect(hub)
    s.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n"
              b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    s.settimeout(2)
    while got.count(b"</oneliners>\n") < 2:
        got += s.recv(65536)
    assert got.count(b"HTTP/1.1 200 OK") == 2
    s.close()


def test_slow_and_idle_clients_do_not_starve_the_wall(start_hub):
    """150 clients of one address sending a header line a second and 1,000
    idle keep-alive connections; a wall download from another address is
    still answered at once (the figure against its target is the bench's)."""
    hub = start_hub("--timeout", "30", "--max-connections-per-address", "2000")
    idle = []
    for i in range(1000):
        c = connect(hub, "127.0.0.3")
        c.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
        idle.append(c)
    for c in idle:
        c.settimeout(10)
        assert c.recv(65536).startswith(b"HTTP/1.1 200 ")
    slow = [connect(hub, "127.0.0.1") for _ in range(150)]
    for s in slow:
        s.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\n")
    stop = threading.Event()

    def trickle():
        n = 0
        while not stop.wait(1.0):
            n += 1
            for s in slow:
                s.sendall(b"X-Slow-%d: %d\r\n" % (n, n))

    t = threading.Thread(target=trickle)
    t.start()
    try:
        times = timed_gets(hub, 300)
    finally:
        stop.set()
        t.join()
    print("GET beside 150 slow and 1000 idle: median %.2f ms, p99 %.2f ms"
          % (statistics.median(times) * 1000, p99(times) * 1000))
    assert max(times) < 1.0, max(times)
    for s in slow + idle:
        s.close()


def test_a_request_must_arrive_within_its_deadline(start_hub):
    """A header line every half second never trips the idle timeout, but the
    whole request has three times the timeout to arrive."""
    hub = start_hub("--timeout", "1")
    s = connect(hub)
    s.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\n")
    began = time.time()
    cut = False
    s.settimeout(0.5)
    while time.time() - began < 15 and not cut:
        try:
            s.sendall(b"X-A: b\r\n")
            if s.recv(4096) == b"":
                cut = True
        except socket.timeout:
            pass
        except OSError:
            cut = True
    s.close()
    assert cut and time.time() - began < 6, time.time() - began


def test_connections_beyond_the_limits(start_hub):
    hub = start_hub("--max-connections", "20", "--max-connections-per-address", "5")
    mine = [connect(hub, "127.0.0.5") for _ in range(5)]
    time.sleep(0.2)
    # The sixth from that address is closed at once.
    extra = connect(hub, "127.0.0.5")
    extra.settimeout(5)
    extra.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
    try:
        assert extra.recv(4096) == b""
    except ConnectionResetError:
        pass
    extra.close()
    # Fifteen more from elsewhere fill the hub; the next is told 503.
    others = [connect(hub, "127.0.0.%d" % (10 + i // 5)) for i in range(15)]
    time.sleep(0.2)
    over = connect(hub, "127.0.0.40")
    over.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
    over.settimeout(5)
    got = over.recv(4096)
    assert got.startswith(b"HTTP/1.1 503 ") and b"Retry-After: 5" in got, got
    assert got.endswith(b"the hub has too many connections open; try again shortly\n")
    over.close()
    for s in mine + others:
        s.close()
    time.sleep(0.3)
    assert hub.get()[0] == 200


def test_ten_thousand_connections_are_held(start_hub):
    hub = start_hub("--max-connections-per-address", "0", "--timeout", "60")
    held = []
    for i in range(9999):  # and the one that downloads the wall
        s = connect(hub, "127.0.%d.%d" % (1 + i // 250, 1 + i % 250))
        s.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
        held.append(s)
    # Each answered: each taken by the hub (not only queued by the kernel).
    for s in held:
        s.settimeout(30)
        assert s.recv(65536).startswith(b"HTTP/1.1 200 ")
    try:
        times = timed_gets(hub, 200, source="127.0.200.1")
        print("GET beside 10,000 open connections: p99 %.2f ms" % (p99(times) * 1000))
        assert max(times) < 1.0, max(times)
        # The 10,001st is told 503 (the wall's connection has closed: one more).
        held.append(connect(hub, "127.0.201.2"))
        over = connect(hub, "127.0.201.1")
        over.sendall(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
        over.settimeout(10)
        assert over.recv(4096).startswith(b"HTTP/1.1 503 ")
        over.close()
    finally:
        for s in held:
            s.close()


def post_as(hub, user, password, source="127.0.0.1", body=GOOD, headers=None):
    h = {"Authorization": hub_env.basic(user, password),
         "Content-Type": "application/x-www-form-urlencoded"}
    h.update(headers or {})
    conn = http.client.HTTPConnection(hub.host, hub.port, timeout=30, source_address=(source, 0))
    try:
        conn.request("POST", hub_env.WALL_PATH, body=body, headers=h)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def test_failed_logins_are_throttled_and_a_success_resets_the_name(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    # A first good post: the password is remembered from now on.
    assert post_as(hub, "bbs1", "pw1")[0] == 201
    for i in range(5):
        status, _, body = post_as(hub, "bbs1", "guess%d" % i)
        assert (status, body) == (401, b"wrong account name or password\n"), i
    began = time.perf_counter()
    status, headers, body = post_as(hub, "bbs1", "guess5")
    assert time.perf_counter() - began < 0.05  # no slow hash behind it
    assert status == 429 and headers["retry-after"] == "60", body
    assert body.startswith(b"too many failed logins from this address or for this account")
    # From another address too: the name is locked.
    assert post_as(hub, "bbs1", "guess6", source="127.0.0.2")[0] == 429
    # The remembered good password still posts, and clears the name's count...
    assert post_as(hub, "bbs1", "pw1", body=hub_env.form("still", "a", "b"))[0] == 201
    assert post_as(hub, "bbs1", "guess7", source="127.0.0.2")[0] == 401
    # ... but not the address's, which stays locked for every name.
    assert post_as(hub, "nobody", "x")[0] == 429


def test_an_unknown_name_costs_what_a_wrong_password_costs(db, start_hub):
    hub_env.add_accounts(db, [("bbs%d" % i, "pw") for i in range(4)])
    hub = start_hub()
    wrong, unknown = [], []
    for i in range(16):
        # Each from an address of its own, and four tries a name: no throttle in the way.
        for name, times, net in (("bbs%d" % (i % 4), wrong, 3), ("nobody%d" % i, unknown, 4)):
            began = time.perf_counter()
            status = post_as(hub, name, "bad", source="127.0.%d.%d" % (net, i + 1))[0]
            times.append(time.perf_counter() - began)
            assert status == 401
    a, b = statistics.median(wrong), statistics.median(unknown)
    print("wrong password %.1f ms, unknown name %.1f ms" % (a * 1000, b * 1000))
    # The close figure is the bench's; here: not the old 100 times apart.
    assert 0.5 < b / a < 2, (a, b)


def test_a_wrong_password_flood_leaves_the_wall_served(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub("--max-connections-per-address", "0", "--repeat-window", "0")
    # The BBS has posted before: its password is remembered.
    assert post_as(hub, "bbs1", "pw1")[0] == 201
    stop = threading.Event()
    answers = {}
    lock = threading.Lock()

    def flood(n):
        source = "127.0.%d.%d" % (10 + n // 100, 1 + n % 100)
        while not stop.is_set():
            status = post_as(hub, "bbs1" if n % 2 else "nobody%d" % n, "bad", source=source)[0]
            with lock:
                answers[status] = answers.get(status, 0) + 1

    threads = [threading.Thread(target=flood, args=(n,)) for n in range(300)]
    for t in threads:
        t.start()
    try:
        time.sleep(1)
        times = timed_gets(hub, 200, source="127.0.0.2")
        # The throttles step in once five of the name's wrong passwords have
        # been checked; on a small busy machine the flood leaves the checks
        # (at a lower priority) seconds each, so the flood goes on till then.
        hub_env.wait_for(lambda: answers.get(429), 30)
    finally:
        stop.set()
        for t in threads:
            t.join(60)
    print("GET during the flood: p99 %.2f ms; answers %s" % (p99(times) * 1000, answers))
    # Every GET answered, none starved (the p99 beside its target is the
    # bench's: here 300 client threads share one interpreter with the timer).
    assert max(times) < 5.0, max(times)
    assert set(answers) <= {401, 429, 503}, answers
    assert answers.get(429, 0) > 0  # the throttles stepped in
    # Its name is locked by the flood, yet the BBS's own post still gets through.
    assert post_as(hub, "bbs1", "bad", source="127.0.0.9")[0] == 429
    assert post_as(hub, "bbs1", "pw1", source="127.0.0.9")[0] == 201


def test_a_repeated_idempotency_key_is_the_first_answer_again(db, start_hub):
    hub_env.add_account(db, "bbs1", "pw1")
    hub_env.add_account(db, "bbs2", "pw2")
    hub = start_hub()
    key = hub_env.new_key()
    first = post_as(hub, "bbs1", "pw1", headers={"Idempotency-Key": key})
    again = post_as(hub, "bbs1", "pw1", headers={"Idempotency-Key": key})
    assert first[0] == again[0] == 201 and first[2] == again[2] == b"1\n"
    assert rows(db) == [(1, "hello", key)]
    # Not the 429 of the repeat window; another account's key is its own.
    assert post_as(hub, "bbs2", "pw2", headers={"Idempotency-Key": key})[2] == b"2\n"
    # Without a key, as before: the repeat window refuses the same text.
    assert post_as(hub, "bbs1", "pw1")[0] == 429
    status, _, body = post_as(hub, "bbs1", "pw1", headers={"Idempotency-Key": "has space"})
    assert (status, body) == (400, b"the Idempotency-Key must be 1 to 128 visible ASCII characters\n")
    assert len(rows(db)) == 2


@pytest.mark.parametrize("trusted", [False, True])
def test_x_forwarded_for_only_from_a_trusted_proxy(db, start_hub, trusted):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub(*(["--trusted-proxy", "127.0.0.1/32"] if trusted else []))
    xff = {"X-Forwarded-For": "6.6.6.6, 198.51.100.7"}
    assert post_as(hub, "bbs1", "pw1", headers=xff)[0] == 201
    expected = "198.51.100.7" if trusted else "127.0.0.1"
    assert hub_env.wait_for(lambda: "posted by bbs1 from %s" % expected in hub.log(), 5), hub.log()
    # The throttle counts the forwarded client, not the proxy.
    for i in range(5):
        post_as(hub, "n%d" % i, "bad", headers=xff)
    status = post_as(hub, "someone", "bad", headers={"X-Forwarded-For": "203.0.113.1"})[0]
    assert status == (401 if trusted else 429)


def test_sigusr1_and_sighup_change_nothing_sigterm_still_stops(start_hub):
    hub = start_hub()
    for sig in (signal.SIGUSR1, signal.SIGHUP, signal.SIGUSR1):
        hub.proc.send_signal(sig)
        time.sleep(0.2)
        assert hub.proc.poll() is None, sig
        assert hub.get()[0] == 200
    assert hub.stop(signal.SIGTERM, timeout=10) == 0
    assert "stopping on SIGTERM" in hub.log() and hub.log().rstrip().endswith("stopped")

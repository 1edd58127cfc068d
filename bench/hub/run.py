"""The hub's benchmark, in one run on this machine (loopback only), each
figure printed beside its target:

1. GET of the wall (the 9 sample one-liners) with keep-alive, wrk with 64
   connections on 8 threads, against the hub and against nginx serving the
   same bytes as a static file with as many workers as the hub has event
   loops: requests a second (hub at least 0.8 times nginx's) and p99 (under
   2 ms); the same for the web page at / and the JSON at
   /api/quipwall.json (hub at least 0.8 times nginx's), all three served
   from memory.
2. POSTs from 50 accounts at once, limits off, one connection each, against
   bench_hub_floor doing the same inserts (WAL, synchronous=FULL, the hub's
   batching), in three rounds each, taken in turn: the median posts a
   second, hub at least 0.8 times the floor, and every 201 found in the
   database.
3. The wall GET's p99 (wrk, 8 connections) beside attacks from other
   addresses of the loopback range: 150 slow clients of one address sending
   a header line a second and 1,000 idle keep-alive connections (under
   50 ms); 10,000 open connections (under 100 ms); 300 clients flooding
   wrong passwords from 300 addresses (at most 5 ms above the quiet p99).
4. A wrong password for a real account against an unknown name: medians
   within 10 % of each other.
Prints one FIGURE line at the end."""
import asyncio
import base64
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
HUB = os.path.join(BUILD, "src", "hub", "quipwal-hub")
FLOOR = os.path.join(BUILD, "bench_hub_floor")
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SECONDS = int(os.environ.get("SECONDS_PER_RUN", "10"))
POSTS = int(os.environ.get("POSTS", "30000"))
THREADS = int(os.environ.get("HUB_THREADS", "4"))
ACCOUNTS = 50
ROUNDS = 3
WRK_GET = ["-t", "8", "-c", "64", "--latency"]
WRK_PROBE = ["-t", "2", "-c", "8", "--latency"]


def wait_file(path, proc, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and open(path).read().endswith("\n"):
            return open(path).read().strip()
        if proc.poll() is not None:
            raise RuntimeError("%s ended early" % proc.args[0])
        time.sleep(0.02)
    raise RuntimeError("%s did not start" % proc.args[0])


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wrk(args, seconds):
    r = subprocess.run(["wrk"] + args[:-1] + ["-d", "%ds" % seconds, args[-1]],
                       capture_output=True, text=True, timeout=seconds + 120)
    if r.returncode != 0:
        raise RuntimeError("wrk failed: " + r.stderr)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", r.stdout).group(1))
    m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", r.stdout)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", r.stdout)
    return rate, float(m.group(1)) * scale, r.stdout, errors.group(0) if errors else ""


def bench_posts(db, label):
    with sqlite3.connect(db, timeout=30) as c:
        return c.execute("SELECT count(*) FROM oneliners WHERE text LIKE ?",
                         (label + " %",)).fetchone()[0]


def post_until(db, url, accounts_file, per_thread, label, target, limit_s=600):
    """Runs post.lua until `target` posts labelled `label` are stored; wrk
    stops only on SIGINT, so it gets one then. Returns (seconds, output)."""
    began = time.time()
    w = subprocess.Popen(["wrk", "-t", str(ACCOUNTS), "-c", str(ACCOUNTS), "-d", "%ds" % limit_s,
                          "-s", os.path.join(HERE, "post.lua"), url, "--", accounts_file,
                          str(per_thread), label],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    while w.poll() is None and bench_posts(db, label) < target and time.time() - began < limit_s:
        time.sleep(0.02)
    elapsed = time.time() - began
    if w.poll() is None:
        w.send_signal(signal.SIGINT)
    out, err = w.communicate(timeout=60)
    return elapsed, out + err


def start_nginx(work, files, port):
    """nginx serving each file of files (its path under the root: the file
    whose bytes it serves) as a static file."""
    root = os.path.join(work, "nginx")
    os.makedirs(os.path.join(root, "api"))
    for d in (work, root, os.path.join(root, "api")):
        os.chmod(d, 0o755)
    for name, source in files.items():
        shutil.copy(source, os.path.join(root, name))
        os.chmod(os.path.join(root, name), 0o644)
    temp = "".join("%s_temp_path %s/%s;\n" % (k, work, k)
                   for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""worker_processes %d;
pid %s/nginx.pid;
error_log %s/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000;
  %s
  types { application/xml xml; text/html html; application/json json; }
  server {
    listen 127.0.0.1:%d;
    location / { root %s; }
  }
}
""" % (THREADS, work, work, temp, port, root))
    proc = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc


class Attack:
    """Clients of other loopback addresses, run in a thread with an event loop."""

    def __init__(self, port):
        self.port = port
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.writers = []
        self.stopping = False
        self.answers = {}

    def run(self, coroutine, timeout=120):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    async def open(self, source):
        r, w = await asyncio.open_connection("127.0.0.1", self.port, local_addr=(source, 0))
        self.writers.append(w)
        return r, w

    async def idle(self, count, source):
        for i in range(count):
            r, w = await self.open(source)
            w.write(b"GET /api/quipwall.xml HTTP/1.1\r\nHost: x\r\n\r\n")
            await w.drain()
            head = await r.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
            await r.readexactly(length)

    async def held(self, count):
        for i in range(count):
            await self.open("127.%d.%d.%d" % (10 + i // 60000, (i // 250) % 240 + 1, i % 250 + 1))

    async def slow(self, count, source):
        opened = []
        for _ in range(count):
            r, w = await self.open(source)
            w.write(b"GET /api/quipwall.xml HTTP/1.1\r\n")
            opened.append(w)
        n = 0
        while not self.stopping:
            await asyncio.sleep(1)
            n += 1
            for w in opened:
                w.write(b"X-Slow-%d: %d\r\n" % (n, n))

    async def flood_one(self, n):
        source = "127.1.%d.%d" % (n // 250 + 1, n % 250 + 1)
        # Real names (the first 25 accounts) and unknown ones, half and half.
        name = "bench%02d" % (n % 25) if n % 2 else "nobody%d" % n
        request = wrong_post(name, keep_alive=True)
        while not self.stopping:
            try:
                r, w = await self.open(source)
                while not self.stopping:
                    w.write(request)
                    await w.drain()
                    head = await r.readuntil(b"\r\n\r\n")
                    status = int(head.split(b" ", 2)[1])
                    self.answers[status] = self.answers.get(status, 0) + 1
                    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                    await r.readexactly(length)
                    if b"Connection: close" in head:
                        break
                w.close()
            except (OSError, asyncio.IncompleteReadError):
                await asyncio.sleep(0.01)

    def start(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop)

    def close_all(self, running=()):
        """Stops the running attacks, closes every connection, waits for them."""
        self.stopping = True
        for f in running:
            f.result(60)

        async def close():
            for w in self.writers:
                w.close()
            self.writers = []

        self.run(close())
        time.sleep(0.5)
        self.stopping = False


def wrong_post(name, keep_alive):
    auth = base64.b64encode(("%s:wrong" % name).encode())
    body = b"oneliner=x&alias=y&bbsname=z"
    return (b"POST /api/quipwall.xml HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + auth +
            b"\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
            (b"" if keep_alive else b"Connection: close\r\n") +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


def timed_post(port, name, source):
    request = wrong_post(name, keep_alive=False)
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    began = time.perf_counter()
    s.sendall(request)
    got = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    elapsed = time.perf_counter() - began
    s.close()
    assert got.startswith(b"HTTP/1.1 401 "), got[:80]
    return elapsed


def main():
    for tool, package in (("wrk", "wrk"), ("nginx", "nginx")):
        if not shutil.which(tool):
            print("bench/hub: %s is not installed (Debian package %s)" % (tool, package))
            return 1
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    work = tempfile.mkdtemp(prefix="quipwal-hub-bench-", dir="/tmp")
    procs = []
    try:
        db = os.path.join(work, "hub.sqlite")
        for seed in (os.path.join(SOURCE, "examples", "oneliners.xml"),
                     os.path.join(SOURCE, "tests", "e2e", "hub", "fixtures", "seed.xml")):
            subprocess.run([HUB, "--db", db, "import", seed], check=True, capture_output=True)
        names = ["bench%02d" % i for i in range(ACCOUNTS)]
        pending = list(names)
        while pending:
            batch, pending = pending[:8], pending[8:]
            ps = [subprocess.Popen([HUB, "--db", db, "account", "add", n], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL) for n in batch]
            for p, n in zip(ps, batch):
                p.communicate(("pw-" + n + "\n").encode())
        accounts_file = os.path.join(work, "accounts")
        with open(accounts_file, "w") as f:
            for n in names:
                f.write(base64.b64encode(("%s:pw-%s" % (n, n)).encode()).decode() + "\n")

        ready = os.path.join(work, "ready")
        log = open(os.path.join(work, "hub.log"), "wb")
        hub = subprocess.Popen([HUB, "--db", db, "serve", "--listen", "127.0.0.1:0",
                                "--ready-file", ready, "--threads", str(THREADS),
                                "--max-posts-per-minute", "0", "--repeat-window", "0",
                                "--max-connections-per-address", "0", "--timeout", "60"],
                               stdout=log, stderr=log)
        procs.append(hub)
        address = wait_file(ready, hub)
        port = int(address.rsplit(":", 1)[1])
        url = "http://%s/api/quipwall.xml" % address
        # Each form the hub serves from memory, and nginx the same bytes.
        forms = {"api/quipwall.xml": "/api/quipwall.xml", "index.html": "/",
                 "api/quipwall.json": "/api/quipwall.json"}
        files = {}
        for name, path in forms.items():
            files[name] = os.path.join(work, name.replace("/", "-"))
            subprocess.run(["curl", "-fsS", "-o", files[name], "http://" + address + path],
                           check=True)
        nginx_port = free_port()
        procs.append(start_nginx(work, files, nginx_port))
        for name in forms:
            nginx_body = subprocess.run(["curl", "-fsS", "http://127.0.0.1:%d/%s" % (
                nginx_port, name)], check=True, capture_output=True).stdout
            assert nginx_body == open(files[name], "rb").read(), "nginx serves other bytes"
        nginx_url = "http://127.0.0.1:%d/api/quipwall.xml" % nginx_port

        # 1. GET, the hub and nginx, the same wrk settings, in rounds taken
        # in turn (the machine is shared); the medians are compared.
        wrk(WRK_GET + [url], 2)
        wrk(WRK_GET + [nginx_url], 2)
        hub_runs, nginx_runs = [], []
        for _ in range(ROUNDS):
            hub_runs.append(wrk(WRK_GET + [url], SECONDS))
            nginx_runs.append(wrk(WRK_GET + [nginx_url], SECONDS))
        print("-- GET of the hub's wall, last round --\n" + hub_runs[-1][2], flush=True)
        print("-- GET of the same bytes from nginx, last round --\n" + nginx_runs[-1][2],
              flush=True)
        print("GET req/s by round: hub %s, nginx %s; p99 ms: hub %s, nginx %s" % (
            ["%.0f" % r[0] for r in hub_runs], ["%.0f" % r[0] for r in nginx_runs],
            ["%.2f" % r[1] for r in hub_runs], ["%.2f" % r[1] for r in nginx_runs]), flush=True)
        hub_get = statistics.median(r[0] for r in hub_runs)
        nginx_get = statistics.median(r[0] for r in nginx_runs)
        hub_p99 = statistics.median(r[1] for r in hub_runs)
        nginx_p99 = statistics.median(r[1] for r in nginx_runs)
        # The page and the JSON, the same way.
        web = {}
        for name, path in (("index.html", "/"), ("api/quipwall.json", "/api/quipwall.json")):
            hub_form_url = "http://" + address + path
            nginx_form_url = "http://127.0.0.1:%d/%s" % (nginx_port, name)
            ours, theirs = [], []
            for _ in range(ROUNDS):
                ours.append(wrk(WRK_GET + [hub_form_url], SECONDS)[0])
                theirs.append(wrk(WRK_GET + [nginx_form_url], SECONDS)[0])
            web[path] = (statistics.median(ours), statistics.median(theirs))
            print("GET %s req/s by round: hub %s, nginx %s (%d bytes)" % (
                path, ["%.0f" % r for r in ours], ["%.0f" % r for r in theirs],
                os.path.getsize(files[name])), flush=True)

        # 2. POSTs: first one per account (the slow password checks, once),
        # then rounds of the hub and the floor in turn (the disk's syncs are
        # what both wait for, and they vary with what else the machine does),
        # each round POSTS / ROUNDS posts; the medians are compared.
        post_until(db, url, accounts_file, 1, "warm", ACCOUNTS)
        per_thread = POSTS // ACCOUNTS // ROUNDS
        hub_rates, floor_rates, created, refused, stored = [], [], 0, 0, 0
        for n in range(ROUNDS):
            label = "bench%d" % n
            elapsed, out = post_until(db, url, accounts_file, per_thread, label,
                                      per_thread * ACCOUNTS)
            created += sum(int(x) for x in re.findall(r"CREATED (\d+)", out))
            refused += sum(int(x) for x in re.findall(r"REFUSED (\d+)", out))
            round_stored = bench_posts(db, label)
            stored += round_stored
            hub_rates.append(round_stored / elapsed)
            r = subprocess.run([FLOOR, db, str(ACCOUNTS), str(per_thread * ACCOUNTS)],
                               capture_output=True, text=True, check=True, timeout=600)
            floor_rates.append(float(r.stdout.split()[1]))
        print("-- POSTs from %d accounts, last round --\n%s" % (ACCOUNTS, out), flush=True)
        lost = created - stored
        hub_posts, floor_posts = statistics.median(hub_rates), statistics.median(floor_rates)
        print("posts answered 201: %d (refused %d), stored: %d; hub posts/s by round %s, "
              "floor %s" % (created, refused, stored, ["%.0f" % x for x in hub_rates],
                            ["%.0f" % x for x in floor_rates]), flush=True)

        # 3. The wall beside attacks, from other addresses.
        attack = Attack(port)
        _, quiet_p99, _, _ = wrk(WRK_PROBE + [url], 5)
        attack.run(attack.idle(1000, "127.0.0.3"))
        slow = attack.start(attack.slow(150, "127.0.0.2"))
        time.sleep(2)
        _, slow_p99, _, _ = wrk(WRK_PROBE + [url], 5)
        attack.close_all([slow])
        attack.run(attack.held(10000 - 8 - 1), timeout=300)
        time.sleep(1)
        _, held_p99, _, held_errors = wrk(WRK_PROBE + [url], 5)
        attack.close_all()
        time.sleep(1)
        _, quiet_p99_again, _, _ = wrk(WRK_PROBE + [url], 5)
        quiet = quiet_p99_again  # the one right before the flood
        floods = [attack.start(attack.flood_one(n)) for n in range(300)]
        time.sleep(2)
        _, flood_p99, _, _ = wrk(WRK_PROBE + [url], 5)
        answers = dict(attack.answers)
        attack.close_all(floods)
        print("GET p99 quiet %.2f / %.2f ms; beside 150 slow and 1000 idle %.2f ms; beside "
              "10,000 open %.2f ms (%s); during the flood %.2f ms (answers %s)"
              % (quiet_p99, quiet_p99_again, slow_p99, held_p99, held_errors or "no errors",
                 flood_p99, answers), flush=True)

        # 4. The dummy hash: each try from an address of its own, four a name.
        time.sleep(1)
        wrong, unknown = [], []
        for i in range(24):
            wrong.append(timed_post(port, "bench%02d" % (30 + i % 6), "127.2.1.%d" % (i + 1)))
            unknown.append(timed_post(port, "nobody-%d" % i, "127.2.2.%d" % (i + 1)))
        wrong_ms, unknown_ms = statistics.median(wrong) * 1000, statistics.median(unknown) * 1000
        gap = abs(wrong_ms - unknown_ms) / wrong_ms * 100

        hub.send_signal(signal.SIGTERM)
        code = hub.wait(60)
        page, data = web["/"], web["/api/quipwall.json"]
        print("FIGURE: wall GET = %.0f req/s, nginx %.0f req/s: hub/nginx = %.2f [>= 0.8] | "
              "wall GET p99 = %.2f ms [< 2] (nginx %.2f ms) | page GET = %.0f req/s, nginx %.0f: "
              "hub/nginx = %.2f [>= 0.8] | JSON GET = %.0f req/s, nginx %.0f: hub/nginx = %.2f "
              "[>= 0.8] | POST = %.0f posts/s, floor %.0f: "
              "hub/floor = %.2f [>= 0.8] | 201s not in the database = %d [0] | "
              "GET p99 beside 150 slow + 1000 idle = %.2f ms [< 50] | beside 10,000 open = "
              "%.2f ms [< 100] | during a 300-client wrong-password flood = %+.2f ms [<= 5] "
              "(%.2f against %.2f) | wrong password %.1f ms, unknown name %.1f ms: apart %.1f %% "
              "[<= 10] | exit on SIGTERM = %d [0]"
              % (hub_get, nginx_get, hub_get / nginx_get, hub_p99, nginx_p99, page[0], page[1],
                 page[0] / page[1], data[0], data[1], data[0] / data[1], hub_posts,
                 floor_posts, hub_posts / floor_posts, lost, slow_p99, held_p99,
                 flood_p99 - quiet, flood_p99, quiet, wrong_ms, unknown_ms, gap, code))
        return 0 if lost == 0 and code == 0 else 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

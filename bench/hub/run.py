"""The hub's benchmark, driven by wrk on this machine (loopback only):

1. GET of the wall (14 one-liners) with keep-alive, against the hub and
   against bench_hub_static, a cpp-httplib server built the same way that
   answers the same bytes from memory: requests a second for both, and the
   ratio (goal: at least 20,000 a second, within 2x of the static server).
2. POSTs from 50 accounts at once, one connection each, until 100,000 are
   stored (the bench raises the per-minute limit; every text differs):
   posts a second (goal: at least 1,000), and every 201 found in the
   database afterwards.
3. The hub's resident memory (VmRSS) after those 100,000 posts.
Prints one FIGURE line."""
import base64
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
HUB = os.path.join(BUILD, "src", "hub", "quipwal-hub")
STATIC = os.path.join(BUILD, "bench_hub_static")
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SECONDS = int(os.environ.get("SECONDS_PER_RUN", "10"))
POSTS = int(os.environ.get("POSTS", "100000"))
ACCOUNTS = 50
WRK_GET = ["-t", "8", "-c", "64"]


def wait_file(path, proc, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and open(path).read().endswith("\n"):
            return open(path).read().strip()
        if proc.poll() is not None:
            raise RuntimeError("%s ended early" % proc.args[0])
        time.sleep(0.02)
    raise RuntimeError("%s did not start" % proc.args[0])


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def wrk(args):
    r = subprocess.run(["wrk"] + args, capture_output=True, text=True, timeout=SECONDS + 600)
    if r.returncode != 0:
        raise RuntimeError("wrk failed: " + r.stderr)
    m = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
    return float(m.group(1)) if m else 0.0, r.stdout


def bench_posts(db):
    with sqlite3.connect(db, timeout=30) as c:
        return c.execute("SELECT count(*) FROM oneliners WHERE account LIKE 'bench%'").fetchone()[0]


def post_until(db, url, accounts_file, per_thread, label, target, limit_s=600):
    """Runs the POST script until `target` bench posts are stored; wrk stops
    only on SIGINT, so it gets one then. Returns (seconds, wrk's output)."""
    post = os.path.join(HERE, "post.lua")
    began = time.time()
    w = subprocess.Popen(["wrk", "-t", str(ACCOUNTS), "-c", str(ACCOUNTS), "-d", "%ds" % limit_s,
                          "-s", post, url, "--", accounts_file, str(per_thread), label],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    while w.poll() is None and bench_posts(db) < target and time.time() - began < limit_s:
        time.sleep(0.05)
    elapsed = time.time() - began
    if w.poll() is None:
        w.send_signal(signal.SIGINT)
    out, err = w.communicate(timeout=60)
    return elapsed, out + err


def main():
    if not shutil.which("wrk"):
        print("bench/hub: wrk is not installed (Debian package wrk)")
        return 1
    work = tempfile.mkdtemp(prefix="quipwal-hub-bench-")
    procs = []
    try:
        db = os.path.join(work, "hub.sqlite")
        subprocess.run([HUB, "--db", db, "import", os.path.join(SOURCE, "examples", "oneliners.xml")],
                       check=True, capture_output=True)
        subprocess.run([HUB, "--db", db, "import",
                        os.path.join(SOURCE, "tests", "e2e", "hub", "fixtures", "seed.xml")],
                       check=True, capture_output=True)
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
                                "--ready-file", ready, "--max-posts-per-minute", "1000000"],
                               stdout=log, stderr=log)
        procs.append(hub)
        url = "http://%s/api/quipwall.xml" % wait_file(ready, hub)
        body_file = os.path.join(work, "wall.xml")
        subprocess.run(["curl", "-fsS", "-o", body_file, url], check=True)
        rss_start = rss_mib(hub.pid)

        # 1. GET, the hub and the yardstick, the same wrk settings.
        wrk(WRK_GET + ["-d", "2s", url])  # warm-up
        hub_get, out = wrk(WRK_GET + ["-d", "%ds" % SECONDS, url])
        print("-- GET of the hub's wall --\n" + out, flush=True)
        static_ready = os.path.join(work, "static-ready")
        static = subprocess.Popen([STATIC, body_file, static_ready, "64"])
        procs.append(static)
        static_url = "http://%s/api/quipwall.xml" % wait_file(static_ready, static)
        wrk(WRK_GET + ["-d", "2s", static_url])
        static_get, out = wrk(WRK_GET + ["-d", "%ds" % SECONDS, static_url])
        print("-- GET of the same bytes from bench_hub_static --\n" + out, flush=True)
        static.send_signal(signal.SIGTERM)
        static.wait(20)

        # 2. POSTs: first one per account (the slow password checks, once),
        # then the rest of POSTS, timed.
        _, warm_out = post_until(db, url, accounts_file, 1, "warm", ACCOUNTS)
        per_thread = (POSTS - ACCOUNTS) // ACCOUNTS
        elapsed, out = post_until(db, url, accounts_file, per_thread, "bench",
                                  ACCOUNTS + per_thread * ACCOUNTS)
        print("-- POSTs from %d accounts --\n%s" % (ACCOUNTS, out), flush=True)
        created = sum(int(x) for x in re.findall(r"CREATED (\d+)", warm_out + out))
        refused = sum(int(x) for x in re.findall(r"REFUSED (\d+)", warm_out + out))
        posts_per_s = (created - ACCOUNTS) / elapsed
        rss_after = rss_mib(hub.pid)
        stored = bench_posts(db)
        lost = created - stored
        print("posts answered 201: %d (refused %d), in the database: %d, in %.1f s"
              % (created, refused, stored, elapsed))
        print("hub memory: %.1f MiB at the start, %.1f MiB after %d posts"
              % (rss_start, rss_after, stored))
        hub.send_signal(signal.SIGTERM)
        code = hub.wait(30)
        ratio = static_get / hub_get if hub_get else float("inf")
        print("FIGURE: wall GET = %.0f req/s [>= 20000] | static GET = %.0f req/s [-] | "
              "static/hub = %.2f [<= 2] | POST = %.0f posts/s [>= 1000] | "
              "201s not in the database = %d [0] | hub RSS after %d posts = %.1f MiB [-] | "
              "exit on SIGTERM = %d [0]"
              % (hub_get, static_get, ratio, posts_per_s, lost, stored, rss_after, code))
        return 0 if lost == 0 and code == 0 else 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

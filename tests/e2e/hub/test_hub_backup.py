"""Backup and export with the hub alone: a copy taken while posts are
being stored holds every post answered before it began, is the owner's
alone and never written through a link; the wall exported as a list file
imports again, and as JSON."""
import json
import os
import sqlite3
import stat
import subprocess
import threading
import time

import hub_env


def test_a_backup_while_posts_are_stored_holds_every_answered_one(db, start_hub, workdir):
    hub_env.add_account(db, "bbs1", "pw1")
    hub = start_hub("--max-posts-per-minute", "0", "--repeat-window", "0")
    answered = {}  # id -> when the answer came
    lock = threading.Lock()
    stop = threading.Event()
    failures = []

    def poster(n):
        conn = hub.connection(timeout=30)
        i = 0
        try:
            while not stop.is_set():
                body = hub_env.form("poster %d post %d" % (n, i), "a", "b")
                conn.request("POST", hub_env.WALL_PATH, body=body, headers={
                    "Content-Type": "application/x-www-form-urlencoded",
                    "Authorization": hub_env.basic("bbs1", "pw1")})
                r = conn.getresponse()
                text = r.read()
                if r.status != 201:
                    failures.append((r.status, text))
                    return
                with lock:
                    answered[int(text)] = time.monotonic()
                i += 1
        finally:
            conn.close()

    threads = [threading.Thread(target=poster, args=(n,)) for n in range(20)]
    for t in threads:
        t.start()
    assert hub_env.wait_for(lambda: len(answered) >= 100, 30)
    copy = os.path.join(workdir, "copy.sqlite")
    began = time.monotonic()
    with lock:
        before = {i for i, at in answered.items() if at < began}
    r = subprocess.run(["sh", "-c", 'umask 022; exec "$0" --db "$1" backup "$2"',
                        hub_env.HUB_BINARY, db, copy], capture_output=True, timeout=60)
    stop.set()
    for t in threads:
        t.join(60)
    assert failures == []
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode() == "copied %s to %s\n" % (db, copy)
    assert stat.S_IMODE(os.stat(copy).st_mode) == 0o600
    with sqlite3.connect(copy) as c:
        assert c.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        in_copy = {row[0] for row in c.execute("SELECT id FROM oneliners")}
    assert before <= in_copy, sorted(before - in_copy)[:10]
    # The copy is a hub's database: the commands open it.
    listed = hub_env.cli(copy, "list", "--all")
    assert listed.returncode == 0 and len(listed.stdout.splitlines()) == len(in_copy) + 1
    assert not [name for name in os.listdir(workdir) if ".tmp-" in name]


def test_a_backup_replaces_a_file_or_a_link_never_writing_through_it(db, workdir):
    hub_env.add_account(db, "bbs1", "pw1")
    target = os.path.join(workdir, "precious")
    with open(target, "w") as f:
        f.write("keep me")
    link = os.path.join(workdir, "copy.sqlite")
    os.symlink(target, link)
    r = hub_env.cli(db, "backup", link)
    assert r.returncode == 0, r.stderr
    assert open(target).read() == "keep me"
    assert not os.path.islink(link) and stat.S_IMODE(os.stat(link).st_mode) == 0o600
    assert hub_env.cli(link, "account", "list").stdout.decode().splitlines()[1].startswith("bbs1")
    # Again over the copy: replaced whole.
    assert hub_env.cli(db, "backup", link).returncode == 0
    r = hub_env.cli(db, "backup", os.path.join(workdir, "no", "such", "dir", "copy"))
    assert r.returncode == 1 and b"cannot write beside" in r.stderr
    r = hub_env.cli(os.path.join(workdir, "missing.sqlite"), "backup", link)
    assert r.returncode == 3


def test_export_as_a_list_file_and_as_json(db, workdir):
    assert hub_env.cli(db, "import", os.path.join(hub_env.FIXTURES, "seed.xml")).returncode == 0
    assert hub_env.cli(db, "remove", "2").returncode == 0
    r = hub_env.cli(db, "export")
    assert r.returncode == 0 and r.stderr == b""
    xml = r.stdout
    assert xml.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n')
    assert xml.count(b"<oneliner>") == 2 and b"<id>2</id>" not in xml
    # What export writes, import reads: the same wall in another hub.
    path = os.path.join(workdir, "export.xml")
    with open(path, "wb") as f:
        f.write(xml)
    other = os.path.join(workdir, "other.sqlite")
    assert hub_env.cli(other, "import", path).returncode == 0
    texts = lambda d: [line.split(None, 5)[-1] for line in  # noqa: E731
                       hub_env.cli(d, "list").stdout.decode().splitlines()[1:]]
    assert texts(other) == texts(db)

    wall = json.loads(hub_env.cli(db, "export", "--format", "json").stdout)["oneliners"]
    assert [o["id"] for o in wall] == [3, 1] and "removed" not in wall[0]
    every = json.loads(hub_env.cli(db, "export", "--all", "--format=json").stdout)["oneliners"]
    assert [(o["id"], o["removed"] is None) for o in every] == [(3, True), (2, False), (1, True)]
    assert every[1]["text"] == "Second & <newer>"
    r = hub_env.cli(db, "export", "--all")
    assert r.returncode == 2 and b"export --all wants --format json" in r.stderr

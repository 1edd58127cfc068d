"""The wall through the real hub: byte for byte the list format the door
reads, shown by the real door, served from memory with entity tags (curl's
--etag-save and --etag-compare), and current after every change."""
import os
import shutil
import subprocess

import hub_env


def read_fixture(name):
    with open(os.path.join(hub_env.FIXTURES, name), "rb") as f:
        return f.read()


def seeded(db, *serve_args, start_hub):
    r = hub_env.cli(db, "import", os.path.join(hub_env.FIXTURES, "seed.xml"))
    assert r.returncode == 0, r.stderr
    return start_hub(*serve_args)


def test_wall_is_byte_exact(db, start_hub):
    hub = seeded(db, start_hub=start_hub)
    status, headers, body = hub.get()
    assert status == 200
    assert body == read_fixture("wall.xml")
    assert headers["content-type"] == "application/xml; charset=utf-8"
    assert headers["etag"].startswith('"') and headers["etag"].endswith('"')
    # A client that accepts gzip still gets these bytes: the body and its tag stay one.
    status, gz_headers, gz_body = hub.get({"Accept-Encoding": "gzip, deflate"})
    assert (status, gz_body) == (200, body)
    assert "content-encoding" not in gz_headers
    assert gz_headers["etag"] == headers["etag"]
    # HEAD: the headers alone.
    status, head_headers, head_body = hub_env.request(hub, "HEAD", hub_env.WALL_PATH)
    assert (status, head_body, head_headers["etag"]) == (200, b"", headers["etag"])


def test_an_empty_wall_and_max_entries(db, start_hub, workdir):
    hub = start_hub("--max-entries", "2")
    assert hub.get()[2] == b'<?xml version="1.0" encoding="UTF-8"?>\n<oneliners>\n</oneliners>\n'
    hub.stop()
    hub = seeded(db, "--max-entries", "2", start_hub=start_hub)
    body = hub.get()[2].decode()
    assert body.count("<oneliner>") == 2
    assert "<id>3</id>" in body and "<id>2</id>" in body and "<id>1</id>" not in body
    # list shows the same entries as the wall; --all every one.
    listed = hub_env.cli(db, "list", "--max-entries", "2").stdout.decode().splitlines()
    assert [line.split()[0] for line in listed[1:]] == ["3", "2"]
    assert len(hub_env.cli(db, "list", "--all").stdout.decode().splitlines()) == 4


def test_the_door_shows_the_hubs_wall(db, start_hub, workdir, tmux):
    """The real door reads the downloaded wall by line position: one screen
    line per one-liner, newest first, entities decoded, nothing extra (the
    closing tag's line, ended like every other, is no one-liner)."""
    hub = seeded(db, start_hub=start_hub)
    node = os.path.join(workdir, "node")
    os.mkdir(node)
    shutil.copy(os.path.join(hub_env.EXAMPLES, "quipwal.cfg"), node)
    r = subprocess.run(["curl", "-fsS", "-o", os.path.join(node, "oneliners.xml"), hub.url],
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    door = tmux("%s /L; sleep 30" % hub_env.DOOR_BINARY, node)
    assert door.wait_text("Enter your name", 15), door.capture()
    door.send("Enter")
    assert door.wait_text("dd Oneliner", 15), door.capture()
    wall = hub_env.wall_rows(door.capture())
    assert wall[0] == "Pipe codes stay[Pixel] - The Neon Cave"
    assert wall[1] == "Second & <newer>[O'Brien] - \"Quoted\" BBS"
    assert wall[2].startswith("First post, caf") and wall[2].endswith("] - Harbour Lights BBS")
    assert len(wall) == 3, wall  # no empty "[] -" line from the closing tag


def test_entity_tags_with_curl(db, start_hub, workdir):
    hub = seeded(db, start_hub=start_hub)
    hub_env.add_account(db, "bbs1", "pw1")
    etag = os.path.join(workdir, "etag")
    out = os.path.join(workdir, "list.xml")

    def fetch():
        r = subprocess.run(["curl", "-sS", "--etag-compare", etag, "--etag-save", etag,
                            "-o", out, "-w", "%{http_code}", hub.url],
                           capture_output=True, timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout.decode()

    assert fetch() == "200"
    first_tag = open(etag).read().strip()
    assert open(out, "rb").read() == read_fixture("wall.xml")
    assert fetch() == "304"  # unchanged: nothing downloaded
    assert open(etag).read().strip() == first_tag

    status, _, _ = hub.post(hub_env.form("news", "Al", "B"), "bbs1", "pw1")
    assert status == 201
    assert fetch() == "200"
    assert open(etag).read().strip() != first_tag
    assert b"<text>news</text>" in open(out, "rb").read()
    assert fetch() == "304"

    # Any of a list of tags, weak or strong, and "*" count.
    tag = hub.get()[1]["etag"]
    for header in (tag, "W/" + tag, '"x", ' + tag, "*"):
        assert hub.get({"If-None-Match": header})[0] == 304, header
    status, headers, body = hub.get({"If-None-Match": first_tag})
    assert (status, headers["etag"]) == (200, tag)


def test_a_post_and_a_removal_show_at_once(db, start_hub):
    hub = seeded(db, start_hub=start_hub)
    hub_env.add_account(db, "bbs1", "pw1")
    before = hub.get()
    status, _, body = hub.post(hub_env.form("fresh one", "Al", "Bee"), "bbs1", "pw1")
    assert status == 201 and body == b"4\n"
    wall = hub.get()[2].decode()
    assert wall.index("<id>4</id>") < wall.index("<id>3</id>")  # newest first
    assert "<text>fresh one</text>\n    <alias>Al</alias>\n    <bbsname>Bee</bbsname>" in wall

    r = hub_env.cli(db, "remove", "4")
    assert r.returncode == 0, r.stderr
    # A change by another process is on the wall within a tenth of a second.
    assert hub_env.wait_for(lambda: hub.get()[2] == before[2], 1)
    after = hub.get()
    assert after[1]["etag"] == before[1]["etag"]
    r = hub_env.cli(db, "remove", "1")
    assert r.returncode == 0
    assert hub_env.wait_for(lambda: b"<id>1</id>" not in hub.get()[2], 1)

"""The door script and what it talks to: the build's quipwal-door.sh, a call
through it, the post script run with a curl that records instead of
posting, and the fake one-liner service (curl's HTTP proxy) or one that
never answers."""
import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

from .calls import start_on_socketpair
from .common import EDITOR_PROMPT, MENU_PROMPT

def door_script(binary):
    """The door script the build made beside the door
    (<build>/generated/quipwal-door.sh): the examples' one with the build's
    service host and version filled in; it runs the door named by QUIPWAL_BIN."""
    return os.path.join(os.path.dirname(binary), "generated", "quipwal-door.sh")


def script_env(binary, node, service=None, **settings):
    """The door script's environment for one node directory: no proxy or
    QUIPWAL_ setting of the caller's own, the door binary, and the fake
    service as curl's proxy."""
    env = {k: v for k, v in os.environ.items()
           if "proxy" not in k.lower() and not k.startswith("QUIPWAL_")}
    env.update(PATH="/usr/bin:/bin", QUIPWAL_BIN=binary, QUIPWAL_NODE_DIR=node)
    if service is not None:
        env["http_proxy"] = service.proxy
    env.update(settings)
    return env


def door_script_log(node):
    """The door script's log in the node directory ("" when there is none)."""
    try:
        with open(os.path.join(node, "quipwal-door.log"), encoding="latin-1") as f:
            return f.read()
    except OSError:
        return ""


def kept_posts(node):
    """The names of the posts kept in the node's outbox."""
    try:
        return sorted(n for n in os.listdir(os.path.join(node, "outbox")) if n.endswith(".sh"))
    except OSError:
        return []


def post_through_script(doors, node, env, text):
    """One whole call through the door script on /S (the node's DOOR.SYS)
    that posts text; the script must end with 0. doors keeps the process
    (the door fixture)."""
    d, line = start_on_socketpair("sh", [door_script(doors.binary), "1", node, "/S"], node,
                                  env=env)
    doors.keep(d)
    try:
        confirm_oneliner(line, text)
        assert d.wait(40) == 0, d.stderr_text()
    finally:
        line.close()


def confirm_oneliner(line, text):
    """The caller adds text from the menu and confirms it."""
    assert line.wait_for(MENU_PROMPT), "the caller got no menu: %r" % line.received[-300:]
    line.send("a")
    assert line.wait_for(EDITOR_PROMPT, 5), "no line editor"
    line.send(text + "\r")
    assert line.wait_for("Add this?"), "no yes/no question"
    line.send("y\r", ignore_closed=True)


# --- The post script, run with a curl that records instead of posting --------

FAKE_CURL = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["FAKE_CURL_LOG"], "w") as f:
    json.dump({"argv": sys.argv[1:], "stdin": sys.stdin.read()}, f)
"""


class RecordingCurl:
    """A curl first on PATH that records its arguments and standard input
    instead of reaching the service."""

    def __init__(self):
        self.bindir = tempfile.mkdtemp(prefix="quipwal-fakecurl-")
        curl = os.path.join(self.bindir, "curl")
        with open(curl, "w") as f:
            f.write(FAKE_CURL)
        os.chmod(curl, 0o755)
        self.log = os.path.join(self.bindir, "curl.json")

    def run_script(self, node, script="postquip.sh"):
        """Runs the post script with sh in node. Returns (exit code, its
        standard error, {"argv", "stdin"} of curl or None when it never ran)."""
        if os.path.exists(self.log):
            os.unlink(self.log)
        env = dict(os.environ, PATH=self.bindir + os.pathsep + os.environ.get("PATH", ""),
                   FAKE_CURL_LOG=self.log)
        run = subprocess.run(["sh", script], cwd=node, env=env, capture_output=True,
                             timeout=10)
        got = None
        if os.path.exists(self.log):
            with open(self.log) as f:
                got = json.load(f)
        return run.returncode, run.stderr, got

    def post_from(self, node, script="postquip.sh"):
        """Runs the post script the door left in node, which must be there
        with mode 0600 (it holds the password) and end well after running
        curl; returns what curl recorded."""
        path = os.path.join(node, script)
        assert os.path.exists(path), "no post script"
        mode = os.stat(path).st_mode & 0o7777
        assert mode == 0o600, "post script mode %o" % mode
        code, errors, got = self.run_script(node, script)
        assert code == 0, "the post script failed: %r" % errors
        assert got is not None, "the post script did not run curl"
        return got

    def close(self):
        shutil.rmtree(self.bindir, ignore_errors=True)


def decode_form(form):
    """The fields of curl's -d form data, in order, values percent-decoded (Latin-1)."""
    fields = []
    for part in form.split("&"):
        name, _, value = part.partition("=")
        fields.append((name, urllib.parse.unquote_to_bytes(value).decode("latin-1")))
    return fields


def posted_fields(recorded):
    """The decoded form fields of a recorded curl call, or None without -d."""
    argv = recorded["argv"]
    if "-d" not in argv[:-1]:
        return None
    return decode_form(argv[argv.index("-d") + 1])


# --- The one-liner service ---------------------------------------------------

SERVED_TEXT = "Fresh from the fake service"
SERVED_LIST = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oneliners>\n  <oneliner>\n"
               "    <id>77</id>\n    <text>%s</text>\n    <alias>Proxy</alias>\n"
               "    <bbsname>Loopback BBS</bbsname>\n    <posted>2026-12-22 20:00</posted>\n"
               "  </oneliner>\n</oneliners>\n" % SERVED_TEXT)


class FakeService:
    """The one-liner service on a free port of 127.0.0.1: GET gives the list
    (or 503 while fail_list is set), POST is recorded and answered (503 while
    fail_post is set, after post_delay seconds). Give it to curl as its HTTP
    proxy (http_proxy), so requests keep the real service's URL, which
    arrives in proxy form (absolute).

    Any other answer: on_get(handler) writes the whole answer to a GET;
    on_post(form body) -> (status, answer bytes or an iterable of chunks,
    sent without a length) answers a POST, which counts as taken (in
    posts()) only for a 2xx status."""

    def __init__(self, served=SERVED_LIST):
        self.requests = []
        self.fail_list = False
        self.fail_post = False
        self.post_delay = 0.0
        self.on_get = None
        self.on_post = None
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self, body=b""):
                service.requests.append({"method": self.command, "url": self.path,
                                         "auth": self.headers.get("Authorization", ""),
                                         "body": body})

            def do_GET(self):
                self._record()
                if service.on_get is not None:
                    try:
                        service.on_get(self)
                    except OSError:  # the client stopped reading, as it may
                        pass
                    return
                if service.fail_list:
                    self.send_error(503)
                    return
                data = served.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                time.sleep(service.post_delay)
                if service.on_post is not None:
                    status, data = service.on_post(body)
                    service.requests.append({"method": "POST" if 200 <= status < 300 else
                                             "POST refused", "url": self.path, "auth":
                                             self.headers.get("Authorization", ""),
                                             "body": body, "status": status})
                    try:
                        self.send_response(status)
                        if isinstance(data, bytes):
                            self.send_header("Content-Length", str(len(data)))
                            data = [data]
                        self.end_headers()  # else the answer ends when the connection does
                        for chunk in data:
                            self.wfile.write(chunk)
                    except OSError:
                        pass
                    return
                if service.fail_post:
                    service.requests.append({"method": "POST refused", "url": self.path,
                                             "auth": "", "body": body})
                    self.send_error(503)
                    return
                self._record(body)
                data = b"<result>ok</result>\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.proxy = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def attempts(self):
        """Every POST that reached the service, taken or not."""
        return [r for r in self.requests if r["method"].startswith("POST")]

    def gets(self):
        return [r for r in self.requests if r["method"] == "GET"]

    def posts(self):
        return [r for r in self.requests if r["method"] == "POST"]

    @staticmethod
    def basic_auth(user, password):
        return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(5)


class SilentService:
    """A listener on 127.0.0.1 that takes every connection and never answers:
    a service that hangs. Give .proxy to curl as its HTTP proxy."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.proxy = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.taken = []
        self._stop = False
        self._thread = threading.Thread(target=self._take, daemon=True)
        self._thread.start()

    def _take(self):
        self.listener.settimeout(0.1)
        while not self._stop:
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.taken.append(conn)

    def close(self):
        self._stop = True
        self._thread.join(5)
        for conn in self.taken:
            conn.close()
        self.listener.close()

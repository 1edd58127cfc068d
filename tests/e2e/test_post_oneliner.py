"""A caller adds a one-liner through the real binary, and the post script the
door leaves behind is run with a stand-in curl that records what it was given:
the form fields must decode to exactly what was typed, the caller's name cut
to 15 characters and the service's BBS name.

Over standard input/output (/S) on a socketpair, the caller's screen read
through a terminal emulator (pyte); through a real telnet client in tmux,
Enter sent both as CR NUL and as CR LF; and a "no" that writes nothing and
leads back to the menu."""
import os
import shutil
import socket
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402
from door_env import CallerScreen, drain, ended, pump, start_door  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
PROMPT = "dd Oneliner"
SAY_WHAT = "Say what?"
BBS_NAME = "Front Door BBS"        # configuration line 1: shown in the preview
SERVICE_BBS = "Wall & Co 100% \"Q\""  # configuration line 9: sent to the service
SERVICE_USER = "wall-user"
SERVICE_PASSWORD = "pa ss'\"$word\\"
# Quotes, shell and batch specials, a pipe code: all must arrive as typed.
NASTY_TEXT = "\"hi\" & 50% $HOME `id` |12red 'x' ^<>=;\\"
LONG_NAME = "Bart & \"Q\" O'Hara-Smith"
failures = []
nodes = []  # removed at the end


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def post_node(caller_name=LONG_NAME, drop_kind="DOOR.SYS"):
    cfg = [BBS_NAME, "Sam Sysop", drop_kind, "0", "oneliners.xml", "postquip.sh",
           SERVICE_USER, SERVICE_PASSWORD, SERVICE_BBS]
    node = door_env.make_node(cfg)
    nodes.append(node)
    lines = list(door_env.DOOR_SYS_LINES)
    lines[9] = caller_name
    door_env.write_lines(os.path.join(node, "DOOR.SYS"), lines)
    return node


def without_pipe_codes(text):
    out, i = "", 0
    while i < len(text):
        if text[i] == "|" and text[i + 1:i + 3].isdigit() and len(text[i + 1:i + 3]) == 2:
            i += 3
        else:
            out += text[i]
            i += 1
    return out


def check_post(node, what, text, alias):
    """The script's mode, and what the service would be sent when it runs."""
    path = os.path.join(node, "postquip.sh")
    if not check(os.path.exists(path), "%s: no post script" % what):
        return
    mode = stat.S_IMODE(os.stat(path).st_mode)
    check(mode == 0o600, "%s: post script mode %o" % (what, mode))
    code, errors, got = door_env.run_post_script(node)
    check(code == 0, "%s: the post script failed: %r" % (what, errors))
    if not check(got is not None, "%s: the post script did not run curl" % what):
        return
    argv = got["argv"]
    if not check("-d" in argv[:-1], "%s: no form data in curl's arguments: %r" % (what, argv)):
        return
    form = argv[argv.index("-d") + 1]
    check(all((c.isascii() and c.isalnum()) or c in "-._~%=&" for c in form),
          "%s: form data not fully encoded: %r" % (what, form))
    fields = door_env.decode_form(form)
    check(fields == [("oneliner", text), ("alias", alias), ("bbsname", SERVICE_BBS)],
          "%s: form fields %r" % (what, fields))
    check(argv[-1].startswith("http://") and argv[-1].endswith("/api/quipwall.xml"),
          "%s: endpoint %r" % (what, argv[-1]))
    check(SERVICE_PASSWORD not in " ".join(argv), "%s: the password is on curl's command line"
          % what)
    # The credentials come in on curl's configuration, quoted for it.
    quoted = SERVICE_USER + ":" + SERVICE_PASSWORD
    quoted = quoted.replace("\\", "\\\\").replace("\"", "\\\"")
    check(got["stdin"] == "user = \"%s\"\n" % quoted,
          "%s: curl's configuration %r" % (what, got["stdin"]))


def socket_call(node):
    caller_end, door_end = socket.socketpair()
    proc = start_door(BINARY, ["/S", "/D" + node], node, stdin=door_end, stdout=door_end)
    door_end.close()
    return proc, caller_end


def post_over_socket():
    node = post_node()
    proc, line = socket_call(node)
    caller = CallerScreen()
    fd = line.fileno()
    try:
        if not check(pump(fd, caller, lambda: PROMPT in caller.row(23)),
                     "/S: no menu: %r" % caller.screen.display):
            return
        line.sendall(b"a")
        if not check(pump(fd, caller, lambda: caller.shows(SAY_WHAT)),
                     "/S: no prompt: %r" % caller.screen.display):
            return
        line.sendall(NASTY_TEXT.encode("latin-1"))
        check(pump(fd, caller, lambda: caller.shows(NASTY_TEXT)),
              "/S: the typed text is not echoed: %r" % caller.screen.display)
        line.sendall(b"\r")
        alias = LONG_NAME[:15]
        preview = "%s [%s] - %s" % (without_pipe_codes(NASTY_TEXT), alias, BBS_NAME)
        shown = pump(fd, caller, lambda: caller.shows(preview) and caller.shows("Add this?"))
        check(shown, "/S: no preview %r: %r" % (preview, caller.screen.display))
        if shown:
            # The typed pipe code colours the rest of the text light red.
            y = next(i for i, r in enumerate(caller.screen.display) if preview in r)
            x = caller.screen.display[y].index(preview) + preview.index("red '")
            cell = caller.screen.buffer[y][x]
            check((cell.fg, cell.bold) == ("red", True),
                  "/S: the pipe code in the preview: %r" % ((cell.fg, cell.bold),))
        line.sendall(b"y")
        line.sendall(b"\r")
        drain(fd, caller, 10)
        code = ended(proc, 10)
        check(code == 0, "/S: exit code after the post: %r" % code)
        check_post(node, "/S", NASTY_TEXT, alias)
    finally:
        line.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def decline_over_socket():
    node = post_node(caller_name="Nora")
    proc, line = socket_call(node)
    caller = CallerScreen()
    fd = line.fileno()
    try:
        if not check(pump(fd, caller, lambda: PROMPT in caller.row(23)),
                     "decline: no menu: %r" % caller.screen.display):
            return
        line.sendall(b"a")
        pump(fd, caller, lambda: caller.shows(SAY_WHAT))
        line.sendall(b"not today\r")
        check(pump(fd, caller, lambda: caller.shows("not today [Nora] - " + BBS_NAME)),
              "decline: no preview: %r" % caller.screen.display)
        line.sendall(b"n\r")
        mark = len(caller.received)
        # Credits and the progress bar, then the menu again from the banner on.
        back = pump(fd, caller, lambda: b"Thanks for calling!" in caller.received[mark:]
                    and b"one-liner wall" in caller.received[mark:]
                    and PROMPT in caller.row(23), 15)
        check(back, "decline: the menu did not come back: %r" % caller.screen.display)
        after = caller.received[mark:]
        check(after.find(b"Thanks for calling!") < after.find(b"one-liner wall"),
              "decline: the banner came before the credits")
        check(b"Complete" in after, "decline: no progress bar before the menu")
        check(proc.poll() is None, "decline: the door ended after no")
        check(not os.path.exists(os.path.join(node, "postquip.sh")),
              "decline: a post script was written")
        line.sendall(b"q")
        drain(fd, caller, 10)
        code = ended(proc, 10)
        check(code == 0, "decline: exit code after q: %r" % code)
        check(not os.path.exists(os.path.join(node, "postquip.sh")),
              "decline: a post script was written by the end")
    finally:
        line.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def pane_lines(tmux):
    """The caller's pane with wrapped lines joined: a clear screen leaves a
    terminal's cursor where it was, so the prompt may start far right."""
    return tmux._tmux("capture-pane", "-p", "-J", "-t", tmux.name).stdout.split("\n")


def pane_shows(tmux, text, timeout=10):
    return door_env.wait_for(lambda: any(text in r for r in pane_lines(tmux)), timeout)


def post_over_telnet(crlf):
    what = "telnet (%s)" % ("CR LF" if crlf else "CR NUL")
    node = post_node(drop_kind="DOOR32.SYS")
    handle = "Telnet Tester Longhandle"
    # Text a telnet client sends as it stands (no IAC byte in it).
    text = "5 < 6 & \"ok\" 100% |14sun"
    with door_env.TelnetCall(node, alias=handle, crlf=crlf) as call:
        tmux = call.tmux
        proc = call.start(BINARY)
        if not check(proc is not None, "%s: the client never connected: %r"
                     % (what, pane_lines(tmux))):
            return
        shown = tmux.wait_text(PROMPT, 15)
        screen = tmux.capture()
        if not check(shown, "%s: no prompt in the caller's pane: %r" % (what, screen)):
            return
        check(any("Welcome to the wall" in r for r in screen),
              "%s: no wall in the caller's pane: %r" % (what, screen))
        tmux.send_literal("a")
        if not check(pane_shows(tmux, SAY_WHAT), "%s: no prompt: %r" % (what, pane_lines(tmux))):
            return
        tmux.send_literal(text)
        check(pane_shows(tmux, text), "%s: typed text not echoed: %r" % (what, pane_lines(tmux)))
        tmux.send("Enter")
        check(pane_shows(tmux, "Add this?"), "%s: no question: %r" % (what, pane_lines(tmux)))
        check(pane_shows(tmux, "%s [%s] - %s" % (without_pipe_codes(text), handle[:15], BBS_NAME)),
              "%s: no preview: %r" % (what, pane_lines(tmux)))
        tmux.send_literal("y")
        tmux.send("Enter")
        code = ended(proc, 15)
        check(code == 0, "%s: exit code after the post: %r" % (what, code))
        check_post(node, what, text, handle[:15])


def main():
    tests = [post_over_socket, decline_over_socket, lambda: post_over_telnet(False),
             lambda: post_over_telnet(True)]
    names = ["post_over_socket", "decline_over_socket", "post_over_telnet(CR NUL)",
             "post_over_telnet(CR LF)"]
    for name, test in zip(names, tests):
        before = len(failures)
        try:
            test()
        except Exception as e:  # report and go on with the other cases
            failures.append("%s: %r" % (name, e))
        if len(failures) > before:
            print("FAILED %s" % name)
    for node in nodes:
        shutil.rmtree(node, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("%d passed, 0 failed" % len(tests))


main()

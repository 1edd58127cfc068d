"""The caller's line through the real binary, as a remote caller meets it:
standard input/output (/S) on a socket, a DOOR32.SYS socket handed over by
descriptor, a pseudo-terminal standing in for the serial port (/P), and a
real telnet client reaching the door through a small listener, as a BBS
hands a call over. What the caller receives is fed into a terminal emulator
(pyte) and the caller's screen is checked there."""
import os
import pty
import select
import socket
import subprocess
import sys
import time
import tty

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_env  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
RESET = b"\x1b[0m"
PROMPT = "dd Oneliner"
SEPARATOR = " " + "-" * 75
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def node_for(drop_kind):
    """A node directory whose quipwal.cfg names the given drop file kind."""
    cfg = ["Test BBS", "Sam Sysop", drop_kind, "0", "oneliners.xml", "postquip.sh",
           "user", "secret", "Test BBS"]
    return door_env.make_node(cfg)


def write_door32(node, comm_type, handle, rate=38400):
    door_env.write_lines(os.path.join(node, "DOOR32.SYS"), [
        str(comm_type), str(handle), str(rate), "Test BBS 1.0", "7", "Test Caller", "Tester",
        "100", "60", "1", "1"])


def write_door_sys(node, port="COM1:", rate="19200"):
    lines = list(door_env.DOOR_SYS_LINES)
    lines[0] = port
    lines[4] = rate
    door_env.write_lines(os.path.join(node, "DOOR.SYS"), lines)


class CallerScreen:
    """The caller's terminal: every byte received, and an emulator fed with them."""

    def __init__(self):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.received = b""

    def feed(self, data):
        self.received += data
        self.stream.feed(data)

    def row(self, n):
        """Row n (1-based) of the caller's screen."""
        return self.screen.display[n - 1]

    def shows(self, text):
        return any(text in r for r in self.screen.display)


def pump(read_fd, caller, until, timeout=15.0):
    """Reads from read_fd into the caller's screen until until() holds, the
    line closes or the time is up. Returns until()."""
    end = time.time() + timeout
    while not until() and time.time() < end:
        r, _, _ = select.select([read_fd], [], [], 0.1)
        if not r:
            continue
        try:
            data = os.read(read_fd, 65536)
        except OSError:  # a pseudo-terminal whose other side is gone
            break
        if not data:
            break
        caller.feed(data)
    return until()


def drain(read_fd, caller, timeout=5.0):
    """Reads until the door closes its side of the line."""
    pump(read_fd, caller, lambda: False, timeout)


def start(args, node, pass_fds=(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    # A new session: the door has no controlling terminal of its own here.
    return subprocess.Popen([BINARY] + list(args), cwd=node, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, pass_fds=pass_fds, start_new_session=True)


def ended(proc, timeout):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def sysop_text(proc):
    return proc.stderr.read().decode("latin-1") if proc.stderr else ""


def check_menu(caller, what):
    check(caller.shows("one-liner wall"), "%s: no banner on the caller's screen: %r"
          % (what, caller.screen.display))
    check(caller.shows(SEPARATOR), "%s: no separator on the caller's screen" % what)
    check(PROMPT in caller.row(23), "%s: prompt not on row 23: %r" % (what, caller.row(23)))


def quit_and_check_end(proc, read_fd, caller, send, what):
    """Q from the menu: a normal end, the colour reset last with the carrier up."""
    send(b"Q")
    drain(read_fd, caller, 10)
    code = ended(proc, 10)
    check(code == 0, "%s: exit code after Q: %r" % (what, code))
    check(caller.received.endswith(RESET),
          "%s: the caller's last bytes are not the colour reset: %r" % (what, caller.received[-40:]))
    check(caller.received.count(RESET) == 1, "%s: colour reset sent more than once" % what)


def hang_up_mid_screen(make_call, what):
    """The caller goes as soon as the first bytes arrive: exit code 0 soon after."""
    proc, caller_end, cleanup = make_call()
    caller = CallerScreen()
    pump(caller_end.fileno(), caller, lambda: len(caller.received) > 0, 15)
    check(caller.received, "%s: nothing arrived before the hang-up" % what)
    started = time.time()
    caller_end.close()
    code = ended(proc, 10)
    took = time.time() - started
    check(code == 0, "%s: exit code after the hang-up: %r" % (what, code))
    check(took < 3, "%s: the door took %.1f s to notice the hang-up" % (what, took))
    check("User Hung up!  Returning to BBS!" in sysop_text(proc),
          "%s: no hang-up message for the sysop" % what)
    cleanup()


def stdio_socket():
    node = node_for("DOOR.SYS")
    write_door_sys(node)
    caller_end, door_end = socket.socketpair()
    proc = start(["/S", "/D" + node], node, stdin=door_end, stdout=door_end)
    door_end.close()
    caller = CallerScreen()
    got = pump(caller_end.fileno(), caller, lambda: PROMPT in caller.row(23))
    if check(got, "/S: the caller did not get the menu: %r" % caller.screen.display):
        check_menu(caller, "/S")
        check(b"\xff\xff" not in caller.received, "/S: raw line doubled a 255")
        quit_and_check_end(proc, caller_end.fileno(), caller, caller_end.sendall, "/S")
    else:
        proc.kill()
        proc.wait()
    caller_end.close()

    def call():
        c, d = socket.socketpair()
        p = start(["/S", "/D" + node], node, stdin=d, stdout=d)
        d.close()
        return p, c, lambda: None
    hang_up_mid_screen(call, "/S")


def stdio_caller_stops_sending():
    """The caller's input ends while it still reads: carrier gone, so no colour reset."""
    node = node_for("DOOR.SYS")
    write_door_sys(node)
    caller_end, door_end = socket.socketpair()
    proc = start(["/S", "/D" + node], node, stdin=door_end, stdout=door_end)
    door_end.close()
    caller = CallerScreen()
    pump(caller_end.fileno(), caller, lambda: PROMPT in caller.row(23))
    caller_end.shutdown(socket.SHUT_WR)
    drain(caller_end.fileno(), caller, 10)
    code = ended(proc, 10)
    check(code == 0, "input end: exit code %r" % code)
    check(RESET not in caller.received, "input end: colour reset sent without carrier")
    check("User Hung up!" in sysop_text(proc), "input end: no hang-up message")
    caller_end.close()


def door32_socket():
    node = node_for("DOOR32.SYS")

    def call():
        caller_end, door_end = socket.socketpair()
        write_door32(node, 2, door_end.fileno())
        proc = start(["/D" + node], node, pass_fds=[door_end.fileno()])
        door_end.close()
        return proc, caller_end, lambda: None

    proc, caller_end, _ = call()
    caller = CallerScreen()
    # A client's opening negotiation must not reach the door as keys (a Q
    # inside a subnegotiation would end the call from the menu).
    caller_end.sendall(b"\xff\xfb\x18\xff\xfd\x01\xff\xfa\x18\x00Q\xff\xf0\xff\xfdQ")
    got = pump(caller_end.fileno(), caller, lambda: PROMPT in caller.row(23))
    if check(got, "DOOR32: the caller did not get the menu: %r" % caller.screen.display):
        check_menu(caller, "DOOR32")
        pump(caller_end.fileno(), caller, lambda: False, 0.7)
        check(proc.poll() is None, "DOOR32: telnet negotiation was taken as keys")
        quit_and_check_end(proc, caller_end.fileno(), caller,
                           lambda b: caller_end.sendall(b + b"\r\x00"), "DOOR32")
    else:
        proc.kill()
        proc.wait()
    caller_end.close()
    hang_up_mid_screen(call, "DOOR32")


def door32_handle_not_inherited():
    """A handle the BBS did not hand over is no line: the door refuses to run."""
    node = node_for("DOOR32.SYS")
    write_door32(node, 2, 47)
    proc = start(["/D" + node], node)
    code = ended(proc, 10)
    check(code == 1, "DOOR32 stray handle: exit code %r" % code)
    check("You need a FOSSIL DRIVER to run this DOOR!" in sysop_text(proc),
          "DOOR32 stray handle: no message")


def pty_serial():
    node = node_for("DOOR.SYS")
    write_door_sys(node, "COM1:", "49664")

    def call():
        master, slave = pty.openpty()
        tty.setraw(master)
        proc = start(["/P" + os.ttyname(slave), "/D" + node], node)

        class MasterEnd:
            def fileno(self):
                return master

            def close(self):
                os.close(master)
        return proc, MasterEnd(), lambda: os.close(slave)

    proc, master, close_slave = call()
    caller = CallerScreen()
    got = pump(master.fileno(), caller, lambda: PROMPT in caller.row(23))
    if check(got, "serial: the caller did not get the menu: %r" % caller.screen.display):
        check_menu(caller, "serial")
        check(b"\r\r\n" not in caller.received, "serial: output translated (CR added)")
        os.write(master.fileno(), b"Q")
        pump(master.fileno(), caller, lambda: caller.received.endswith(RESET), 10)
        code = ended(proc, 10)
        check(code == 0, "serial: exit code after Q: %r" % code)
        check(caller.received.endswith(RESET), "serial: no colour reset at the end")
    else:
        proc.kill()
        proc.wait()
    master.close()
    close_slave()
    hang_up_mid_screen(call, "serial")


def telnet_client():
    """A real telnet client in tmux; a listener hands the call to the door."""
    node = node_for("DOOR32.SYS")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    proc = None
    with door_env.Tmux("telnet 127.0.0.1 %d; echo TELNET-DONE; sleep 30" % port, node) as tmux:
        listener.settimeout(10)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            check(False, "telnet: the client never connected: %r" % tmux.capture())
            listener.close()
            return
        write_door32(node, 2, conn.fileno())
        proc = start(["/D" + node], node, pass_fds=[conn.fileno()])
        conn.close()  # the door holds the call now, as under a BBS
        shown = tmux.wait_text(PROMPT, 15)
        screen = tmux.capture()
        check(shown, "telnet: no prompt in the caller's pane: %r" % screen)
        check(any(SEPARATOR.strip() in r for r in screen),
              "telnet: no separator in the caller's pane: %r" % screen)
        tmux.send_literal("q")
        tmux.send("Enter")
        code = ended(proc, 15)
        check(code == 0, "telnet: exit code after q: %r" % code)
        check(tmux.wait_text("TELNET-DONE", 10), "telnet: the client did not see the end")
    listener.close()


def main():
    tests = [stdio_socket, stdio_caller_stops_sending, door32_socket, door32_handle_not_inherited,
             pty_serial, telnet_client]
    for test in tests:
        before = len(failures)
        try:
            test()
        except Exception as e:  # report and go on with the other ways in
            failures.append("%s: %r" % (test.__name__, e))
        if len(failures) > before:
            print("FAILED %s" % test.__name__)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("%d passed, 0 failed" % len(tests))


main()

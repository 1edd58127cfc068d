"""Node directories and the drop files a BBS writes into them, and what the
door leaves there (its log)."""
import os
import shutil
import tempfile

from .common import DOOR_LOG, EXAMPLES

def files_in(node):
    """The names in a node directory, apart from the door's own log."""
    return sorted(set(os.listdir(node)) - {DOOR_LOG})


def door_log_text(node):
    """The text of the node's door log, "" while there is none."""
    try:
        with open(os.path.join(node, DOOR_LOG), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def write_lines(path, lines):
    """Writes text lines with CR LF ends, as BBS software writes drop files."""
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))


def config_lines(drop="DOOR.SYS", bbs="Test BBS", sysop="Sam Sysop", rate="0",
                 list_file="oneliners.xml", script="postquip.sh", user="user",
                 password="secret", service_bbs=None):
    """The nine lines of quipwal.cfg; the service's BBS name defaults to the BBS's."""
    return [bbs, sysop, drop, rate, list_file, script, user, password,
            bbs if service_bbs is None else service_bbs]


def door_sys_lines(name="Test Caller", minutes=60, graphics="GR", port="COM1:", rate="19200",
                   city="Testville"):
    """DOOR.SYS for a caller on a serial port: name (line 10), minutes left
    (line 19), graphics (line 20), port (line 1) and locked rate (line 5)."""
    lines = [port, "19200", "8", "1", rate, "Y", "Y", "Y", "Y", name, city, "555-0100",
             "555-0101", "", "100", "1", "", "", str(minutes), graphics]
    return lines


def write_door_sys(node, **fields):
    write_lines(os.path.join(node, "DOOR.SYS"), door_sys_lines(**fields))


def write_door32(node, comm_type, handle, rate=38400, name="Test Caller", alias="Tester"):
    """DOOR32.SYS handing the door a line: comm_type 2 is a telnet socket
    whose descriptor number is handle."""
    write_lines(os.path.join(node, "DOOR32.SYS"), [
        str(comm_type), str(handle), str(rate), "Test BBS 1.0", "7", name, alias,
        "100", "60", "1", "1"])


def make_node(cfg_lines=None, with_list=True, prefix="quipwal-e2e-"):
    """A fresh node directory holding quipwal.cfg (the sample one, or these
    lines with CR LF ends) and, with_list, the sample list."""
    d = tempfile.mkdtemp(prefix=prefix)
    if cfg_lines is None:
        shutil.copy(os.path.join(EXAMPLES, "quipwal.cfg"), d)
    else:
        write_lines(os.path.join(d, "quipwal.cfg"), cfg_lines)
    if with_list:
        shutil.copy(os.path.join(EXAMPLES, "oneliners.xml"), d)
    return d


DOOR_SYS_FIELDS = ("name", "minutes", "graphics", "port", "rate", "city")


def remote_node(drop="DOOR.SYS", prefix="quipwal-e2e-", with_list=True, **fields):
    """A node directory set up for a remote caller: quipwal.cfg names the drop
    file kind; for DOOR.SYS the drop file is written too. Keyword arguments go
    to door_sys_lines (name, minutes, graphics, port, rate, city) or to
    config_lines (the rest)."""
    caller = {k: v for k, v in fields.items() if k in DOOR_SYS_FIELDS}
    cfg = {k: v for k, v in fields.items() if k not in DOOR_SYS_FIELDS}
    d = make_node(config_lines(drop=drop, **cfg), with_list=with_list, prefix=prefix)
    if drop == "DOOR.SYS":
        write_door_sys(d, **caller)
    return d

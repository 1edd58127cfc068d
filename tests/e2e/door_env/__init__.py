"""The pieces every end-to-end test and benchmark shares, each written once,
by concern:

  common     where the tree and the door are, the door's texts, wait_for
  nodes      node directories, drop files, the door log
  screens    the caller's end of a line (pyte's screen) and tmux
  calls      the door as a process on each kind of line, a real telnet
             client, and what a test changes around the process
  script     the door script, the recording curl, the fake service
  leftovers  processes left working in a directory
  documents  the installed paths the documents name

Everything is here by its name as well (door_env.Line, from door_env import
wait_for), which the tests, the package tests and the benchmarks use. The
pytest fixtures in conftest.py wrap these with clean-up; the benchmarks
import this package by path. Nothing here needs pyte unless a caller's
screen is asked for."""
from .calls import (Door, Pty, SocketCaller, SteppedClock, TelnetCall, as_controlling_terminal,
                    as_other_user, libfaketime_env, raise_open_files_limit, run_door,
                    start_on_socketpair, strace_delaying, watch_socket_client)
from .common import (DOOR_LOG, EDITOR_PROMPT, EXAMPLES, MENU_PROMPT, NAME_PROMPT, RESET,
                     SOURCE_DIR, WATCH_SOCKET, build_setting, default_binary, free_port,
                     wait_for)
from .documents import DOCUMENTS, documented_paths
from .leftovers import command_line, group_alive, processes_in, settle
from .nodes import (DOOR_SYS_FIELDS, config_lines, door_log_text, door_sys_lines, files_in,
                    make_node, remote_node, write_door32, write_door_sys, write_lines)
from .screens import Line, Tmux, pump_lines, wait_lines
from .script import (FAKE_CURL, SERVED_LIST, SERVED_TEXT, FakeService, RecordingCurl,
                     SilentService, confirm_oneliner, decode_form, door_script, door_script_log,
                     kept_posts, post_through_script, posted_fields, script_env)

__all__ = [
    "Door", "Pty", "SocketCaller", "SteppedClock", "TelnetCall", "as_controlling_terminal",
    "as_other_user", "libfaketime_env", "raise_open_files_limit", "run_door",
    "start_on_socketpair", "strace_delaying", "watch_socket_client",
    "DOOR_LOG", "EDITOR_PROMPT", "EXAMPLES", "MENU_PROMPT", "NAME_PROMPT", "RESET", "SOURCE_DIR",
    "WATCH_SOCKET", "build_setting", "default_binary", "free_port", "wait_for",
    "DOCUMENTS", "documented_paths",
    "command_line", "group_alive", "processes_in", "settle",
    "DOOR_SYS_FIELDS", "config_lines", "door_log_text", "door_sys_lines", "files_in",
    "make_node", "remote_node", "write_door32", "write_door_sys", "write_lines",
    "Line", "Tmux", "pump_lines", "wait_lines",
    "FAKE_CURL", "SERVED_LIST", "SERVED_TEXT", "FakeService", "RecordingCurl", "SilentService",
    "confirm_oneliner", "decode_form", "door_script", "door_script_log", "kept_posts",
    "post_through_script", "posted_fields", "script_env",
]

#!/usr/bin/env bash
# Write calls per menu screen on a /S line, counted with strace (see write_calls.py).
exec /usr/bin/python3 "$(dirname "$0")/write_calls.py"

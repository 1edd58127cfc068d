#!/usr/bin/env bash
# The door's system calls from strace: before its first byte, beside a floor
# program that writes one byte at once, and per spinner frame at the menu
# against the floor program (see calls.py). QUIPWAL_DOOR names another door
# binary to read.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/calls.py" "${QUIPWAL_DOOR:-$build/quipwal}" \
  "$build/bench_floor_menu" "$build/bench_floor_first_byte"

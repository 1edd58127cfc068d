#!/usr/bin/env bash
# Time from starting the door to its first byte on the caller's line, against
# a floor program that writes one byte at once, interleaved (see startup.py).
# QUIPWAL_DOOR names another door binary to measure; RUNS changes the size.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/startup.py" "${QUIPWAL_DOOR:-$build/quipwal}" "$build/bench_floor_first_byte"

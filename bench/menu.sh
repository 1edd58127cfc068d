#!/usr/bin/env bash
# The door at the menu against a floor program that makes one poll and one
# 17-byte write per 40 ms frame, side by side in one run (see menu.py).
# QUIPWAL_DOOR names another door binary to measure; DOORS, SECONDS change the size.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/menu.py" "${QUIPWAL_DOOR:-$build/quipwal}" "$build/bench_floor_menu"

#!/usr/bin/env bash
# The door at the menu against a floor program that makes one poll and one
# 17-byte write per 40 ms frame, with 1, 100 and 500 of each side by side,
# in rounds (see menu.py). QUIPWAL_DOOR names another door binary to
# measure; COUNTS, ROUNDS, ROUND_SECONDS change the size, BENCH_CPUS the CPUs.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/menu.py" "${QUIPWAL_DOOR:-$build/quipwal}" "$build/bench_floor_menu"

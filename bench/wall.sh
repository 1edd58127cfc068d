#!/usr/bin/env bash
# The first screen with a 1 KB list, a 100 MB list unchanged since the door
# last found it normal and a 100 MB list changed before each start, against a
# floor program that reads the whole list in 64 KB blocks and writes a screen;
# and the line-end check's scanning speed (see wall.py). QUIPWAL_DOOR names
# another door binary to measure, QUIPWAL_BEFORE one to measure beside it;
# ROUNDS changes the number of rounds.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/wall.py" "${QUIPWAL_DOOR:-$build/quipwal}" \
  "$build/bench_floor_wall" "$build/bench_line_check"

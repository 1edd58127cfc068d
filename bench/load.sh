#!/usr/bin/env bash
# 100 doors at once in the key wait (CPU, memory, key echo) and one caller
# flooding 10 MB of random bytes (see load.py). DOORS, IDLE_SECONDS, FLOOD_MB change
# the size; QUIPWAL_DOOR names another door binary to measure, QUIPWAL_COMPARE a
# second one whose memory is measured in the same run, beside the first's.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
ulimit -n 4096 2>/dev/null || true
exec /usr/bin/python3 "$(dirname "$0")/load.py" "${QUIPWAL_DOOR:-$build/quipwal}"

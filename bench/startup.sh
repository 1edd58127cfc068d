#!/usr/bin/env bash
# Time from starting the door to its first byte on the caller's line (see startup.py).
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/startup.py" "$build/quipwal"

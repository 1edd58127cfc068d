#!/usr/bin/env bash
# The first menu screen's bytes, time and heap allocations for a code page 437
# caller and a UTF-8 caller (/U), on a wall of letters and lines (see
# utf8_output.cpp). Target: /U adds no allocation.
set -euo pipefail
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
prog="$build/bench_utf8_output"
[ -x "$prog" ] || { echo "missing $prog (build first)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/oneliners.xml" "$(dirname "$0")" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from write_calls import MIXED_LIST
open(sys.argv[1], "wb").write(MIXED_LIST)
PY
exec "$prog" "$work/oneliners.xml" 2000

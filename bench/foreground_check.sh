#!/usr/bin/env bash
# The local console's foreground test against a one-cell paint (see foreground_check.cpp).
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
prog="$build/bench_foreground_check"
[ -x "$prog" ] || { echo "missing $prog (build first)"; exit 1; }
exec "$prog"

#!/usr/bin/env bash
# The hub under load, in one run (see hub/run.py): GET of the wall with
# keep-alive against a static cpp-httplib server, POSTs from 50 accounts at
# once with every 201 checked in the database, and the hub's memory after
# 100,000 posts. Needs wrk (Debian package wrk). SECONDS_PER_RUN, POSTS change the size.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
ulimit -n 4096 2>/dev/null || true
exec /usr/bin/python3 "$(dirname "$0")/hub/run.py" "$build"

#!/usr/bin/env bash
# The hub under load and under attack, in one run (see hub/run.py): wall GET
# against nginx serving the same bytes as a static file, POSTs from 50
# accounts against a floor of the same inserts, the wall's p99 beside slow,
# idle, many and password-guessing clients, and the dummy hash's timing.
# Needs wrk and nginx (Debian packages wrk, nginx). SECONDS_PER_RUN, POSTS,
# HUB_THREADS change the size.
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
exec /usr/bin/python3 "$(dirname "$0")/hub/run.py" "$build"

#!/usr/bin/env bash
# The sysop's watcher: idle CPU of a door without and with one, the watcher's
# wake-ups, key-to-screen latency through it (see watch.py).
exec /usr/bin/python3 "$(dirname "$0")/watch.py"

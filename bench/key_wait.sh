#!/usr/bin/env bash
# Idle CPU of a caller in a key wait and key-to-echo latency (see key_wait.py).
exec /usr/bin/python3 "$(dirname "$0")/key_wait.py"

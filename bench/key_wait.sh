#!/usr/bin/env bash
# Idle CPU and wake-ups of callers in a key wait beside a floor program that
# sleeps a minute at a time, and key-to-echo latency (see key_wait.py).
# QUIPWAL_DOOR names another door binary to measure; PAIRS, IDLE_SECONDS,
# KEYS change the size, BENCH_CPUS the CPUs.
exec /usr/bin/python3 "$(dirname "$0")/key_wait.py"

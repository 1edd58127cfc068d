#!/bin/sh
# quipwal-direct - one call to quipwal without a BBS (POSIX sh), for a
# program that hands this script a caller already connected: inetd running
# `telnetd -E`, a systemd socket unit with Accept=yes, or socat. See
# "Without a BBS" in wiring.md.
#
# The caller is on standard input and output (a telnet daemon's
# pseudo-terminal, or the TCP socket itself). This script takes the first
# node of QUIPWAL_NODES that no other call holds (a lock on a file in its
# directory, held until the call ends), writes DOOR32.SYS into that node's
# directory for descriptor 0, and becomes quipwal-door for the node. When
# every node is busy, the caller reads a line saying so.
#
# The node directories are set up as for a BBS, with configuration line 3
# DOOR32.SYS. Settings (environment variables; the defaults in brackets):
#   QUIPWAL_HOME     base directory of the node directories [/var/lib/quipwal]
#   QUIPWAL_NODES    the nodes this script may use [1 2 3 4]
#   QUIPWAL_CALLER   the caller's name on the wall and in the posts [Guest]
#   QUIPWAL_MINUTES  the minutes a call may last [30]
#   QUIPWAL_DOOR_SCRIPT  the door script [quipwal-door, on PATH]
# and those of quipwal-door, which it passes on (QUIPWAL_TELNET=negotiate
# where the socket comes straight from the caller's telnet client).

: "${QUIPWAL_HOME:=/var/lib/quipwal}"
: "${QUIPWAL_NODES:=1 2 3 4}"
: "${QUIPWAL_CALLER:=Guest}"
: "${QUIPWAL_MINUTES:=30}"
: "${QUIPWAL_DOOR_SCRIPT:=quipwal-door}"
export QUIPWAL_HOME
case $QUIPWAL_MINUTES in '' | *[!0-9]*) QUIPWAL_MINUTES=30 ;; esac
# The name goes into a drop file line: one line, no control bytes.
caller=$(printf '%s' "$QUIPWAL_CALLER" | LC_ALL=C tr -d '\000-\037\177' | cut -c1-40)
: "${caller:=Guest}"

for node in $QUIPWAL_NODES; do
  case $node in '' | *[!0-9]*) continue ;; esac
  dir=$QUIPWAL_HOME/node$node
  [ -d "$dir" ] || continue
  # Descriptor 9 stays open in quipwal-door, so the node is held until the
  # call ends; the sender after the call does not keep it.
  exec 9>>"$dir/.quipwal-direct.lock" || continue
  if flock -n 9; then
    printf '%s\r\n' 2 0 38400 "quipwal-direct" 1 "$caller" "$caller" 10 "$QUIPWAL_MINUTES" 1 \
      "$node" >"$dir/DOOR32.SYS" || exit 1
    exec "$QUIPWAL_DOOR_SCRIPT" "$node" "$dir"
  fi
  exec 9>&-
done
printf 'All nodes are busy; please call again later.\r\n'
exit 1

#!/bin/sh
# quipwal-door - the sysop's door script for quipwal (POSIX sh; see quipwal-door(1)).
#
# Your BBS runs this script once per call, instead of running quipwal itself:
#
#   quipwal-door NODE [DROPDIR [SWITCH...]]
#   quipwal-door --send-outbox NODE
#
#   NODE     the node number (1, 2, ...); becomes quipwal's /N switch
#   DROPDIR  the directory where the BBS wrote the drop file for this call;
#            becomes quipwal's /D switch ("" or "-" for none, e.g. with /L)
#   SWITCH   further switches for quipwal, passed on unchanged:
#            /S (caller on standard input/output), /P<device> (serial line),
#            /L (local test run), /U (caller's terminal uses UTF-8)
#
# Examples:
#   quipwal-door 1 /home/bbs/node1            # DOOR32.SYS with a socket
#   quipwal-door 2 /home/bbs/node2 /S         # DOOR.SYS, caller on stdio
#   quipwal-door 1 - /L                       # the sysop, locally
#   quipwal-door --send-outbox 1              # send node 1's kept posts now
#
# What it does, in this order:
#   1. goes into the node's own directory ($QUIPWAL_HOME/node<NODE>), which
#      holds that node's quipwal.cfg, list file, post script and outbox, so
#      that two callers on two nodes never share each other's files;
#   2. fetches the service's current list with curl into a temporary file in
#      that directory and, only when the download worked, renames it over the
#      list file (quipwal.cfg line 5): a failed or timed-out download keeps
#      the old list; curl waits at most QUIPWAL_CONNECT_TIMEOUT seconds for
#      the connection and QUIPWAL_MAX_TIME for the whole download. The list's
#      entity tag is kept in .quipwal-list.etag, so a list that has not
#      changed since the last call is not downloaded again (the service
#      answers 304; curl 7.68 or later);
#   3. removes a post script left over from an earlier call, then runs the
#      door with /N<NODE> /D<DROPDIR> and your switches, as a child it waits
#      for: a hang-up (HUP), TERM or INT that the BBS sends to this script is
#      passed on to the door, which then ends within a second;
#   4. when the caller added a one-liner, the door has left a post script
#      (quipwal.cfg line 6; mode 0600, it holds the service password): it is
#      moved at once into the node's outbox/ (mode 0700) under a name that
#      starts with the time, so names sort oldest first;
#   5. starts the sending of the outbox in the background, cut off from the
#      call (its own session, no descriptor of the call, output to the log),
#      and ends at once with the door's exit code: the caller never waits for
#      the service. The sender sends every kept post, oldest first, with sh,
#      removes each one the service took, drops one the service refused for
#      good (HTTP 400, 413 or 415: sending it again cannot help), and stops at
#      the first other failure (no network, the service down, a refused
#      login, too many posts: the rest waits for the next call). A
#      kept post older than QUIPWAL_OUTBOX_DAYS days is dropped with a log
#      line. A lock (outbox/.lock, a directory holding the sender's process
#      number) makes sure two calls on one node never send a post twice; a
#      lock whose sender no longer runs is taken over.
#
# It ends with the door's exit code (0 normal end, 1 help or set-up error,
# other numbers a file error; see quipwal(1)); 1 when the node directory or
# its quipwal.cfg is missing.
#
# Settings (environment variables; the defaults are in brackets):
#   QUIPWAL_HOME        base directory of the node directories [/var/lib/quipwal]
#   QUIPWAL_NODE_DIR    this node's directory [$QUIPWAL_HOME/node<NODE>]
#   QUIPWAL_BIN         the door program [quipwal; the installed script runs
#                       the door installed beside it]
#   QUIPWAL_SERVICE_HOST  host of the one-liner service, for the download and,
#                       passed on to the door, for the posts
#                       [quipwall.example.net]
#   QUIPWAL_LIST_URL    where the list comes from
#                       [http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml]
#   QUIPWAL_CURL        the curl program [curl]
#   QUIPWAL_CONNECT_TIMEOUT  seconds curl waits for the service to answer
#                       the connection, for the download and each post [5]
#   QUIPWAL_MAX_TIME    seconds curl may take for the whole download, and
#                       for each post [15]
#   QUIPWAL_OUTBOX_DAYS days a kept post waits before it is dropped [7]
#   QUIPWAL_LOG         where this script's own messages, curl's errors and
#                       the service's answers to the posts go
#                       [<node directory>/quipwal-door.log]
#
# The log matters when the caller is on standard input/output (/S): anything
# this script printed there would land on the caller's screen.

# --- settings -------------------------------------------------------------
me=quipwal-door
send_only=
if [ "${1:-}" = "--send-outbox" ]; then
  send_only=1
  shift
fi
node=${1:-1}
dropdir=${2:-}
if [ $# -ge 2 ]; then shift 2; elif [ $# -ge 1 ]; then shift 1; fi
[ "$dropdir" = "-" ] && dropdir=

case $node in
  '' | *[!0-9]*) echo "$me: the node must be a number, not \"$node\"" >&2; exit 1 ;;
esac

# This script's own path, for starting its sender after the cd below.
case $0 in
  /*) self=$0 ;;
  */*) self=$(pwd)/$0 ;;
  *) self=$(command -v -- "$0" 2>/dev/null || echo "$0") ;;
esac

: "${QUIPWAL_HOME:=/var/lib/quipwal}"
: "${QUIPWAL_NODE_DIR:=$QUIPWAL_HOME/node$node}"
: "${QUIPWAL_BIN:=quipwal}"
: "${QUIPWAL_SERVICE_HOST:=quipwall.example.net}"
: "${QUIPWAL_LIST_URL:=http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml}"
: "${QUIPWAL_CURL:=curl}"
: "${QUIPWAL_CONNECT_TIMEOUT:=5}"
: "${QUIPWAL_MAX_TIME:=15}"
: "${QUIPWAL_OUTBOX_DAYS:=7}"
case $QUIPWAL_OUTBOX_DAYS in '' | *[!0-9]* | 0) QUIPWAL_OUTBOX_DAYS=7 ;; esac
# The door posts to the same host, and the post scripts take the same bounds.
export QUIPWAL_SERVICE_HOST QUIPWAL_CONNECT_TIMEOUT QUIPWAL_MAX_TIME

# --- 1. the node's own directory -------------------------------------------
if ! cd "$QUIPWAL_NODE_DIR" 2>/dev/null; then
  echo "$me: no node directory $QUIPWAL_NODE_DIR" >&2
  exit 1
fi
# Absolute from here on, for the sender started from this directory.
QUIPWAL_NODE_DIR=$(pwd)
: "${QUIPWAL_LOG:=$QUIPWAL_NODE_DIR/quipwal-door.log}"
case $QUIPWAL_LOG in /*) ;; *) QUIPWAL_LOG=$QUIPWAL_NODE_DIR/$QUIPWAL_LOG ;; esac
export QUIPWAL_NODE_DIR QUIPWAL_LOG

log() {
  printf '%s node %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$node" "$*" >>"$QUIPWAL_LOG"
}

# Line N of quipwal.cfg without its CR (the file has CR LF line ends).
cfg_line() {
  sed -n "${1}p" quipwal.cfg | tr -d '\r'
}

outbox=outbox
lock=$outbox/.lock

# Takes the outbox lock: a directory made atomically, holding our process
# number. A lock whose process is gone was left by a killed sender.
take_lock() {
  if mkdir "$lock" 2>/dev/null; then
    echo $$ >"$lock/pid"
    return 0
  fi
  holder=$(cat "$lock/pid" 2>/dev/null)
  case $holder in
    '' | *[!0-9]*) return 1 ;;  # just made by a sender that is about to write its number
  esac
  kill -0 "$holder" 2>/dev/null && return 1
  log "taking over the outbox lock of sender $holder, which no longer runs"
  rm -rf "$lock"
  mkdir "$lock" 2>/dev/null || return 1
  echo $$ >"$lock/pid"
}

# The kept post that was kept first, or nothing.
oldest_post() {
  for post in "$outbox"/*.sh; do
    [ -f "$post" ] && { echo "$post"; return; }
  done
}

# Sends the kept posts, oldest first, until one fails.
send_outbox() {
  [ -d "$outbox" ] || return 0
  take_lock || { log "another sender is at work on the outbox"; return 0; }
  trap 'rm -rf "$lock"' EXIT
  trap 'rm -rf "$lock"; exit 1' HUP TERM INT
  days=$((QUIPWAL_OUTBOX_DAYS - 1))
  find "$outbox" -type f -name '*.sh' -mtime +"$days" 2>/dev/null | while read -r old; do
    rm -f "$old" && log "dropped a kept post older than $QUIPWAL_OUTBOX_DAYS days: ${old#"$outbox"/}"
  done
  while post=$(oldest_post) && [ -n "$post" ]; do
    log "sending the kept post ${post#"$outbox"/}"
    answer=$outbox/.answer
    if sh "$post" >"$answer" 2>&1; then
      cat "$answer" >>"$QUIPWAL_LOG"
      printf '\n' >>"$QUIPWAL_LOG"
      rm -f "$post" || { log "cannot remove the sent post ${post#"$outbox"/}"; break; }
      log "the service took it"
    else
      status=$?
      cat "$answer" >>"$QUIPWAL_LOG"
      printf '\n' >>"$QUIPWAL_LOG"
      # The service refused this post itself (a bad request, too large, not a
      # form): sending it again cannot help, and it must not hold up the
      # posts behind it. Anything else (no network, the service down, a
      # refused login, too many posts) may pass later.
      if grep -Eq 'returned error: 4(00|13|15)' "$answer"; then
        rm -f "$post"
        log "the service refused the post ${post#"$outbox"/} for good (see its answer above); dropped"
        continue
      fi
      log "post failed (curl code $status); it is kept for the next call"
      break
    fi
  done
  rm -f "$outbox/.answer"
}

if [ -n "$send_only" ]; then
  send_outbox
  exit 0
fi
if [ ! -f quipwal.cfg ]; then
  log "no quipwal.cfg in $QUIPWAL_NODE_DIR"
  exit 1
fi
list_file=$(cfg_line 5)
post_script=$(cfg_line 6)
: "${list_file:=oneliners.xml}"
: "${post_script:=postquip.sh}"
# A relative name is taken in the node directory, never looked up on PATH.
case $post_script in
  /*) post_path=$post_script ;;
  *) post_path=./$post_script ;;
esac
# A name ending in .bat or .cmd makes the door write a DOS batch post script
# (curl.exe, password on its command line), which sh cannot run.
case $post_script in
  *.[bB][aA][tT] | *.[cC][mM][dD])
    log "quipwal.cfg line 6 names a batch file ($post_script): posts from this node are not sent; name it e.g. postquip.sh"
    post_path=
    ;;
esac

# --- 2. the current list ---------------------------------------------------
# Downloaded next to the list file, so that the rename is atomic and a reader
# never sees half a file. curl runs as a child this script waits for, so a
# hang-up ends the download at once instead of after it.
tmp=$(mktemp "./.oneliners.XXXXXX" 2>/dev/null) || tmp="./.oneliners.$$"
# The list's entity tag: with it the service answers 304 when the list is
# unchanged, and nothing is downloaded. It is asked for only while the list
# is there, and kept only once the list it belongs to is in place.
etag=.quipwal-list.etag
compare=
[ -f "$list_file" ] && [ -s "$etag" ] && compare=1
curl_pid=
trap 'kill $curl_pid 2>/dev/null; rm -f "$tmp" "$tmp.etag" "$tmp.code"; log "ended by a signal during the download"; exit 1' \
  HUP TERM INT
"$QUIPWAL_CURL" -fsS --connect-timeout "$QUIPWAL_CONNECT_TIMEOUT" --max-time "$QUIPWAL_MAX_TIME" \
  ${compare:+--etag-compare "$etag"} --etag-save "$tmp.etag" -w '%{http_code}' \
  -o "$tmp" "$QUIPWAL_LIST_URL" </dev/null >"$tmp.code" 2>>"$QUIPWAL_LOG" &
curl_pid=$!
wait "$curl_pid"
fetched=$?
trap - HUP TERM INT
status=$(cat "$tmp.code" 2>/dev/null)
if [ "$fetched" -eq 0 ] && [ "$status" = 304 ]; then
  :  # unchanged since the last download: the list stays
elif [ "$fetched" -eq 0 ] && [ -s "$tmp" ] && mv -f "$tmp" "$list_file"; then
  if [ -s "$tmp.etag" ]; then mv -f "$tmp.etag" "$etag"; else rm -f "$etag"; fi
else
  log "list download from $QUIPWAL_LIST_URL failed (curl code $fetched, HTTP ${status:-none}); keeping the old list"
fi
rm -f "$tmp" "$tmp.etag" "$tmp.code"

if [ -n "$post_path" ] && [ -e "$post_path" ]; then
  log "removing a post script left over from an earlier call"
  rm -f "$post_path"
fi
set -- "/N$node" "$@"
[ -n "$dropdir" ] && set -- "/D$dropdir" "$@"
# A command run with & would get /dev/null as its standard input: the door
# gets this script's own (the caller on /S, the sysop's keyboard) through 3.
# ("command" keeps a closed standard input from ending this script.)
{ command exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$QUIPWAL_BIN" "$@" <&3 3<&- &
door_pid=$!
exec 3<&-
# The BBS may signal only this script: each signal goes on to the door, and
# the wait goes on until the door has really ended.
signalled=
pass_on() {
  signalled=$1
  log "$1 received; passed on to the door"
  kill -s "$1" "$door_pid" 2>/dev/null
}
trap 'pass_on HUP' HUP
trap 'pass_on TERM' TERM
trap 'pass_on INT' INT
while :; do
  signalled=
  wait "$door_pid"
  code=$?
  [ -z "$signalled" ] && break
  kill -0 "$door_pid" 2>/dev/null || { wait "$door_pid"; code=$?; break; }
done
log "door ended with exit code $code"

# --- 4. the post, kept in the outbox ----------------------------------------
if [ -n "$post_path" ] && [ -f "$post_path" ]; then
  if [ -d "$outbox" ] || mkdir -m 700 "$outbox"; then
    kept=$outbox/$(date -u '+%Y%m%dT%H%M%SZ')-$$.sh
    if mv -f "$post_path" "$kept"; then
      log "one-liner kept as ${kept#"$outbox"/}"
    else
      log "cannot move the post script into $outbox; it is not sent"
      rm -f "$post_path"
    fi
  else
    log "cannot make $outbox; the post script is not sent"
    rm -f "$post_path"
  fi
fi

# --- 5. sending, without the caller ----------------------------------------
if [ -d "$outbox" ]; then
  "$QUIPWAL_BIN" --detach sh "$self" --send-outbox "$node" </dev/null >>"$QUIPWAL_LOG" 2>&1 &
fi
exit "$code"

#!/bin/sh
# quipwal-door - the sysop's door script for quipwal (POSIX sh; see quipwal-door(1)).
#
# Your BBS runs this script once per call, instead of running quipwal itself:
#
#   quipwal-door NODE [DROPDIR [SWITCH...]]
#   quipwal-door --send-outbox NODE
#   quipwal-door --help | --version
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
#      holds that node's quipwal.cfg, list file, outbox and logs, so that two
#      callers on two nodes never share each other's files; a directory that
#      is missing, may not be entered or written, or lacks a readable
#      quipwal.cfg ends the script with a message and code 1;
#   2. fetches the service's current list with curl into a temporary file in
#      that directory and renames it over the list file (quipwal.cfg line 5)
#      only when the service answered 200 with a list: at most
#      QUIPWAL_MAX_LIST_BYTES bytes, beginning with "<" (an XML declaration or
#      the list's first tag; an HTML page is no list). Anything else (no
#      answer, another status, a page too large or no list) keeps the old
#      list, and the log says why. curl waits at most QUIPWAL_CONNECT_TIMEOUT
#      seconds for the connection and QUIPWAL_MAX_TIME for the whole
#      download. The list's entity tag is kept in .quipwal-list.etag, so a
#      list that has not changed since the last call is not downloaded again
#      (the service answers 304; curl 7.68 or later);
#   3. makes the node's outbox/ (mode 0700) and runs the door with
#      /N<NODE> /D<DROPDIR> and your switches, as a child it waits for; the
#      door writes a confirmed one-liner's post script into the outbox under
#      a name of this call's own (QUIPWAL_POST_SCRIPT), so two calls ending
#      at once on one node never write or move each other's. A hang-up
#      (HUP), TERM or INT that the BBS sends to this script is passed on to
#      the door, which then ends within a second. With
#      QUIPWAL_TELNET=negotiate it first asks a telnet client on the
#      caller's socket for character mode (see below);
#   4. when the caller added a one-liner, gives the post script (mode 0600,
#      it holds the service password) a name that starts with the time, so
#      names sort oldest first;
#   5. starts the sending of the outbox in the background, cut off from the
#      call (its own session, immune to the hang-up of the caller's terminal
#      when this script ends, no descriptor of the call, output to the log),
#      and ends at once with the door's exit code: the caller never waits
#      for the service. The sender tries every kept post in turn, oldest
#      first, with sh: it removes each one the service took (an answer of
#      200-299), drops one the service refused for good (400, 413 or 415:
#      sending it again cannot help), and keeps any other (a redirection, a
#      refused login, too many posts, the service down, a host that cannot
#      be reached) for the next call. It stops early only when the service
#      itself cannot be reached: the rest waits for the next call. A kept
#      post older than QUIPWAL_OUTBOX_DAYS days is dropped with a log line.
#      A lock (outbox/.lock, a directory holding the sender's process
#      number) makes sure two calls on one node never send a post twice; a
#      lock whose sender no longer runs is taken over.
#
# It ends with the door's exit code (0 normal end, 1 help or set-up error,
# other numbers a file error; see quipwal(1)); 1 when the node directory or
# its quipwal.cfg cannot be used; 2 for a command line without a node.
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
#   QUIPWAL_MAX_LIST_BYTES  the largest list taken [1048576]
#   QUIPWAL_OUTBOX_DAYS days a kept post waits before it is dropped [7]
#   QUIPWAL_TELNET      "negotiate": before the door starts, send the telnet
#                       client on the caller's socket IAC WILL ECHO and
#                       IAC WILL SUPPRESS-GO-AHEAD, for a call that comes
#                       straight from the client (no BBS or telnet daemon
#                       has done it) [nothing is sent]
#   QUIPWAL_LOG         where this script's own messages, curl's errors and
#                       the service's answers go, one line each with the
#                       time and the node, rotated to QUIPWAL_LOG.1 at 1 MB
#                       [<node directory>/quipwal-door.log]
#
# The log matters when the caller is on standard input/output (/S): anything
# this script printed there would land on the caller's screen.
#
# Run as root (a sysop's test, a host that runs doors as root), the files it
# makes in the node directory are given to the directory's owner, so that
# the BBS's own user can still use the node afterwards.

me=quipwal-door
# Filled in by the build from the project's one version number.
version=@QUIPWAL_VERSION@

usage() {
  cat <<EOF
usage: $me NODE [DROPDIR [SWITCH...]]
       $me --send-outbox NODE
       $me --help | --version

Runs the quipwal door for one call on node NODE, in the node directory
\$QUIPWAL_HOME/node<NODE>: downloads the one-liner list, runs the door with
/N<NODE>, /D<DROPDIR> ("-" for none) and the SWITCHes (/S, /P<device>, /L,
/U), and sends a confirmed one-liner to the service after the call.
--send-outbox only sends the node's kept posts. See quipwal-door(1).
EOF
}

# A command line the script cannot run: the usage on standard error, code 2.
bad_usage() {
  [ -n "$1" ] && echo "$me: $1" >&2
  usage >&2
  exit 2
}

# --- settings -------------------------------------------------------------
send_only=
case ${1-} in
  --help)
    usage
    exit 0
    ;;
  --version)
    case $version in
      @*) version=$("${QUIPWAL_BIN:-quipwal}" --version 2>/dev/null) && version=${version##* } ;;
    esac
    echo "$me ${version:-unknown}"
    exit 0
    ;;
  --send-outbox)
    send_only=1
    shift
    [ $# -eq 1 ] || bad_usage "--send-outbox takes one node number"
    ;;
  --*) bad_usage "unknown option ${1-}" ;;
esac
[ $# -ge 1 ] || bad_usage "no node number given"
node=$1
dropdir=${2:-}
if [ $# -ge 2 ]; then shift 2; else shift 1; fi
[ "$dropdir" = "-" ] && dropdir=

case $node in
  '' | *[!0-9]*) bad_usage "the node must be a number, not \"$node\"" ;;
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
: "${QUIPWAL_MAX_LIST_BYTES:=1048576}"
case $QUIPWAL_OUTBOX_DAYS in '' | *[!0-9]* | 0) QUIPWAL_OUTBOX_DAYS=7 ;; esac
case $QUIPWAL_MAX_LIST_BYTES in '' | *[!0-9]* | 0) QUIPWAL_MAX_LIST_BYTES=1048576 ;; esac
# The door posts to the same host, and the post scripts take the same bounds.
export QUIPWAL_SERVICE_HOST QUIPWAL_CONNECT_TIMEOUT QUIPWAL_MAX_TIME
log_rotate_bytes=1048576
# An absolute log named by the sysop can be written before the node
# directory is known to be usable; the default one lies inside it.
log_ready=
case ${QUIPWAL_LOG-} in /*) log_ready=1 ;; esac

# One line in the log: the time, the node and the text, control bytes
# dropped, so that nothing a service or a file name holds can forge or
# break a line.
log() {
  [ -n "$log_ready" ] || return 0
  text=$(printf '%s' "$*" | LC_ALL=C tr -d '\000-\037\177')
  fresh=
  [ -n "$owner" ] && [ ! -e "$QUIPWAL_LOG" ] && fresh=1
  { printf '%s node %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$node" "$text" >>"$QUIPWAL_LOG"; } \
    2>/dev/null
  [ -n "$fresh" ] && give "$QUIPWAL_LOG"
  return 0
}

# Outside text (curl's messages, a service's answer) as one line of at most
# 200 bytes: line breaks and tabs become spaces, other control bytes go.
excerpt() {
  head -c 4096 -- "$1" 2>/dev/null | LC_ALL=C tr '\t\n\r' '   ' | LC_ALL=C tr -d '\000-\037\177' |
    LC_ALL=C tr -s ' ' | head -c 200 | sed 's/^ //; s/ $//'
}

# A set-up mistake: said on standard error (the BBS's log) and in the log
# where it can be written, and the end with code 1.
fail() {
  echo "$me: node $node: $*" >&2
  log "$*"
  exit 1
}

# The files this script makes belong to the node directory's owner when it
# runs as root (see the end of the header); nothing to do otherwise. A
# symbolic link is not followed.
owner=
give() {
  [ -n "$owner" ] && chown -h -- "$owner" "$@" 2>/dev/null
  return 0
}

# Renames the log to QUIPWAL_LOG.1 once it has reached 1 MB. Under a lock on
# the log itself, and only while the log is still the file whose size was
# read: two scripts of one node never rotate twice, which would lose the
# older log.
rotate_log() {
  size=$(stat -c %s -- "$QUIPWAL_LOG" 2>/dev/null) || return 0
  [ "$size" -ge "$log_rotate_bytes" ] || return 0
  (
    if command -v flock >/dev/null 2>&1; then flock -n 9 || exit 0; fi
    held=$(stat -L -c '%d:%i %s' /dev/fd/9 2>/dev/null) || exit 0
    named=$(stat -c '%d:%i' -- "$QUIPWAL_LOG" 2>/dev/null) || exit 0
    [ "${held% *}" = "$named" ] && [ "${held#* }" -ge "$log_rotate_bytes" ] || exit 0
    mv -f -- "$QUIPWAL_LOG" "$QUIPWAL_LOG.1"
  ) 9>>"$QUIPWAL_LOG" 2>/dev/null
}

# --- 1. the node's own directory -------------------------------------------
user=$(id -un 2>/dev/null || id -u)
if [ ! -e "$QUIPWAL_NODE_DIR" ]; then
  fail "no node directory $QUIPWAL_NODE_DIR (it does not exist)"
elif [ ! -d "$QUIPWAL_NODE_DIR" ]; then
  fail "no node directory $QUIPWAL_NODE_DIR (it is not a directory)"
elif ! cd "$QUIPWAL_NODE_DIR" 2>/dev/null; then
  fail "user $user may not enter the node directory $QUIPWAL_NODE_DIR (permission denied)"
fi
# Absolute from here on, for the sender started from this directory.
QUIPWAL_NODE_DIR=$(pwd)
: "${QUIPWAL_LOG:=$QUIPWAL_NODE_DIR/quipwal-door.log}"
case $QUIPWAL_LOG in /*) ;; *) QUIPWAL_LOG=$QUIPWAL_NODE_DIR/$QUIPWAL_LOG ;; esac
export QUIPWAL_NODE_DIR QUIPWAL_LOG
if [ ! -w . ]; then
  fail "user $user may not write in the node directory $QUIPWAL_NODE_DIR (permission denied): the list, the outbox and the logs are kept there"
fi
log_ready=1
if [ "$(id -u)" = 0 ]; then
  dir_owner=$(stat -c '%u:%g' . 2>/dev/null)
  case $dir_owner in 0:* | '') ;; *) owner=$dir_owner ;; esac
fi
rotate_log
give "$QUIPWAL_LOG"

outbox=outbox
lock=$outbox/.lock

# Whether the outbox may be used: a directory (no symbolic link) of this
# user, or of the node directory's owner when root runs this, with mode 0700:
# nobody else may read a kept post (it holds the password) or plant one.
outbox_ok() {
  [ -d "$outbox" ] && [ ! -L "$outbox" ] || return 1
  set -- $(stat -c '%u %a' -- "$outbox" 2>/dev/null)
  [ "${2-}" = 700 ] || return 1
  [ "${1-}" = "$(id -u)" ] && return 0
  [ -n "$owner" ] && [ "${1-}" = "${owner%%:*}" ]
}

# Why outbox_ok said no, for the log.
outbox_fault() {
  if [ -L "$outbox" ]; then
    echo "$QUIPWAL_NODE_DIR/$outbox is a symbolic link"
  elif [ ! -d "$outbox" ]; then
    echo "$QUIPWAL_NODE_DIR/$outbox is not a directory"
  else
    echo "$QUIPWAL_NODE_DIR/$outbox must be a directory of user $user with mode 0700 (it has $(stat -c 'user id %u, mode 0%a' -- "$outbox" 2>/dev/null))"
  fi
}

# Whether the process with this number still runs (a sender of another user,
# such as root's, counts although this user may not signal it).
running() {
  kill -0 "$1" 2>/dev/null || [ -d "/proc/$1" ]
}

# Takes the outbox lock: a directory made atomically, holding our process
# number. A lock whose process is gone was left by a killed sender.
take_lock() {
  if mkdir "$lock" 2>/dev/null; then
    echo $$ >"$lock/pid"
    give "$lock" "$lock/pid"
    return 0
  fi
  holder=$(cat "$lock/pid" 2>/dev/null)
  case $holder in
    '' | *[!0-9]*) return 1 ;;  # just made by a sender that is about to write its number
  esac
  running "$holder" && return 1
  log "taking over the outbox lock of sender $holder, which no longer runs"
  rm -rf "$lock"
  mkdir "$lock" 2>/dev/null || return 1
  echo $$ >"$lock/pid"
  give "$lock" "$lock/pid"
}

# The oldest kept post not yet tried by this sender, or nothing. Only
# regular files count: a symbolic link or anything else is left alone.
next_post() {
  for post in "$outbox"/*.sh; do
    case $tried in *"/${post##*/}/"*) continue ;; esac
    if [ -f "$post" ] && [ ! -L "$post" ]; then
      echo "$post"
      return
    fi
    [ -e "$post" ] || [ -L "$post" ] || continue
    tried="$tried${post##*/}/"
    log "outbox entry ${post##*/} is not a regular file; it is left alone"
  done
}

# The host a post script posts to (its URL's host and port).
post_host() {
  sed -n "s|.*http://\([^/' \"]*\)/.*|\1|p" "$1" 2>/dev/null | head -n 1
}

# Sends one kept post. Returns 1 only when the service itself could not be
# reached, so that the sender stops.
send_post() {
  post=$1
  name=${post#"$outbox"/}
  answer=$outbox/.answer.$$
  rest=$outbox/.rest.$$
  errors=$outbox/.errors.$$
  rc=$outbox/.code.$$
  log "sending the kept post $name"
  # The answer's first 4 KB are kept for the log and its last bytes for the
  # status; whatever a service sends between them never reaches the disk.
  { sh "$post" 2>"$errors"; echo $? >"$rc"; } |
    { dd bs=1 count=4096 of="$answer" 2>/dev/null; tail -c 16 >"$rest"; }
  code=$(cat "$rc" 2>/dev/null)
  : "${code:=1}"
  # A post script of this door writes the HTTP status as the last line of
  # its output (000: no answer); an older one gives only curl's message.
  if grep -q 'http_code' "$post" 2>/dev/null; then
    status=$(cat "$answer" "$rest" 2>/dev/null | tail -n 1 | tr -cd '0-9')
    if [ ! -s "$rest" ]; then
      sed '$d' "$answer" >"$rest" 2>/dev/null && mv -f "$rest" "$answer"
    fi
  else
    status=$(sed -n 's/.*returned error: \([0-9][0-9][0-9]\).*/\1/p' "$errors" 2>/dev/null | head -n 1)
    [ -z "$status" ] && [ "$code" -eq 0 ] && status=200
  fi
  case $status in [0-9][0-9][0-9]) ;; *) status=000 ;; esac
  said=$(excerpt "$answer")
  why=$(excerpt "$errors")
  rm -f "$answer" "$rest" "$errors" "$rc"
  case $code:$status in
    0:2??)
      rm -f "$post" || { log "cannot remove the sent post $name"; return 1; }
      log "the service took it (HTTP $status${said:+: $said})"
      return 0
      ;;
  esac
  case $status in
    400 | 413 | 415)
      # The service refused this post itself (a bad request, too large, not
      # a form): sending it again cannot help.
      rm -f "$post"
      log "the service refused the post $name for good (HTTP $status${said:+: $said}); dropped"
      return 0
      ;;
    000)
      host=$(post_host "$post")
      if [ -z "$host" ] || [ "$host" = "$QUIPWAL_SERVICE_HOST" ]; then
        log "post failed: the service could not be reached (curl code $code${why:+: $why}); it and the posts after it are kept for the next call"
        return 1
      fi
      log "post $name for $host failed: that host could not be reached (curl code $code${why:+: $why}); it is kept for the next call"
      return 0
      ;;
  esac
  log "post $name was not taken (HTTP $status${said:+: $said}); it is kept for the next call"
  return 0
}

# The lock held (released at any end of the sender) and let go again.
hold_lock() {
  trap 'rm -rf "$lock"' EXIT
  trap 'rm -rf "$lock"; exit 1' HUP TERM INT
}
drop_lock() {
  rm -rf "$lock"
  trap - EXIT HUP TERM INT
}

# Sends the kept posts, oldest first, each on its own.
send_outbox() {
  [ -e "$outbox" ] || [ -L "$outbox" ] || return 0
  if ! outbox_ok; then
    log "posts are not sent: $(outbox_fault)"
    return 0
  fi
  take_lock || { log "another sender is at work on the outbox"; return 0; }
  hold_lock
  days=$((QUIPWAL_OUTBOX_DAYS - 1))
  find "$outbox" -maxdepth 1 -type f -name '[!.]*.sh' -mtime +"$days" 2>/dev/null | while read -r old; do
    rm -f "$old" && log "dropped a kept post older than $QUIPWAL_OUTBOX_DAYS days: ${old#"$outbox"/}"
  done
  # What a killed door or call left unfinished (".call-*", a door's
  # temporary, a sender's answer) goes after the same time.
  find "$outbox" -maxdepth 1 -type f -name '.?*' -mtime +"$days" -exec rm -f {} + 2>/dev/null
  tried=/
  while :; do
    reached=1
    while post=$(next_post) && [ -n "$post" ]; do
      tried="$tried${post#"$outbox"/}/"
      send_post "$post" || { reached=; break; }
    done
    drop_lock
    [ -n "$reached" ] || break
    # A call that kept its post while this sender held the lock left the
    # post to it: look once more, with the lock taken again.
    [ -n "$(next_post)" ] || break
    take_lock || break
    hold_lock
  done
}

if [ -n "$send_only" ]; then
  send_outbox
  exit 0
fi
if [ ! -e quipwal.cfg ] && [ ! -L quipwal.cfg ]; then
  fail "no quipwal.cfg in $QUIPWAL_NODE_DIR (copy the example one there and edit it)"
elif [ ! -f quipwal.cfg ]; then
  fail "quipwal.cfg in $QUIPWAL_NODE_DIR is not a file"
elif [ ! -r quipwal.cfg ]; then
  fail "user $user may not read quipwal.cfg in $QUIPWAL_NODE_DIR (permission denied)"
fi
[ -n "$owner" ] && log "runs as root: the files it makes here are given to the node directory's owner (user id ${owner%%:*})"

# Line N of quipwal.cfg without its CR (the file has CR LF line ends).
cfg_line() {
  sed -n "${1}p" quipwal.cfg | tr -d '\r'
}

list_file=$(cfg_line 5)
post_script=$(cfg_line 6)
: "${list_file:=oneliners.xml}"
# A relative name is taken in the node directory, never looked up on PATH.
case $post_script in
  '') post_path= ;;
  /*) post_path=$post_script ;;
  *) post_path=./$post_script ;;
esac
# This call's own post script, inside the outbox, so that a second call on
# this node never writes, moves or removes it.
call_post=
case $post_script in
  '')
    log "quipwal.cfg line 6 is empty: the door writes no post script, and posts from this node are not sent; name one there, e.g. postquip.sh"
    ;;
  *.[bB][aA][tT] | *.[cC][mM][dD])
    # The door would write a DOS batch post script (curl.exe, the password
    # on its command line), which sh cannot run.
    log "quipwal.cfg line 6 names a batch file ($post_script): posts from this node are not sent; name it e.g. postquip.sh"
    post_path=
    ;;
  *)
    mkdir -p -m 700 "$outbox" 2>/dev/null && give "$outbox"
    if outbox_ok; then
      call_post=$outbox/.call-$$.sh
      rm -f "$call_post"  # left by a killed call whose process number this one has
    else
      log "posts from this call cannot be kept: $(outbox_fault)"
    fi
    ;;
esac

# --- 2. the current list ---------------------------------------------------
# Downloaded next to the list file, so that the rename is atomic and a reader
# never sees half a file; through head, so that no answer takes more than
# QUIPWAL_MAX_LIST_BYTES (and one byte) of the node's disk whatever curl
# knows of its size. curl runs as a child this script waits for, so a
# hang-up ends the download at once instead of after it.
#
# Whether a download is a list: 200, within the size, and text that begins
# (after a byte order mark and blanks) with "<" but not with an HTML page's
# start.
is_list() {
  lead=$(head -c 64 -- "$1" | LC_ALL=C tr -d '\000\t\n\r ' | LC_ALL=C tr 'A-Z' 'a-z')
  lead=${lead#"$(printf '\357\273\277')"}
  case $lead in
    '<!doctypehtml'* | '<html'*) return 1 ;;
    '<'*) return 0 ;;
  esac
  return 1
}

max=$QUIPWAL_MAX_LIST_BYTES
tmp=$(mktemp "./.oneliners.XXXXXX" 2>/dev/null)
# The list's entity tag: with it the service answers 304 when the list is
# unchanged, and nothing is downloaded. It is asked for only while the list
# is there, and kept only once the list it belongs to is in place.
etag=.quipwal-list.etag
compare=
[ -f "$list_file" ] && [ -s "$etag" ] && compare=1
if [ -z "$tmp" ]; then
  log "no temporary file for the list download in $QUIPWAL_NODE_DIR (a full disk?); keeping the old list"
else
  fetch_pid=
  trap 'kill $(cat "$tmp.pid" 2>/dev/null) $fetch_pid 2>/dev/null; rm -f "$tmp" "$tmp".*; log "ended by a signal during the download"; exit 1' \
    HUP TERM INT
  {
    "$QUIPWAL_CURL" -sS --connect-timeout "$QUIPWAL_CONNECT_TIMEOUT" --max-time "$QUIPWAL_MAX_TIME" \
      --max-filesize "$max" ${compare:+--etag-compare "$etag"} --etag-save "$tmp.etag" \
      -D "$tmp.head" -o - "$QUIPWAL_LIST_URL" </dev/null 2>"$tmp.err" &
    echo $! >"$tmp.pid"
    wait $!
    echo $? >"$tmp.rc"
  } | head -c "$((max + 1))" >"$tmp" &
  fetch_pid=$!
  wait "$fetch_pid"
  trap - HUP TERM INT
  fetched=$(cat "$tmp.rc" 2>/dev/null)
  : "${fetched:=none}"
  status=$(sed -n 's/^HTTP\/[0-9.]* \([0-9][0-9][0-9]\).*/\1/p' "$tmp.head" 2>/dev/null | tail -n 1)
  size=$(wc -c <"$tmp")
  why=
  if [ "$fetched" = 0 ] && [ "$status" = 304 ]; then
    :  # unchanged since the last download: the list stays
  elif [ -n "$status" ] && [ "$status" != 200 ] && [ "$status" != 000 ]; then
    why="HTTP $status, not 200: $(excerpt "$tmp")"
  elif [ "$fetched" = 63 ] || [ "$size" -gt "$max" ]; then
    why="the answer is larger than $max bytes (QUIPWAL_MAX_LIST_BYTES)"
  elif [ "$fetched" != 0 ]; then
    why="curl code $fetched, HTTP ${status:-none}: $(excerpt "$tmp.err")"
  elif [ "$status" != 200 ]; then
    why="no HTTP status"
  elif [ "$size" -eq 0 ]; then
    why="the answer is empty"
  elif ! is_list "$tmp"; then
    why="the answer is no list: $(excerpt "$tmp")"
  else
    give "$tmp" "$tmp.etag"
    if mv -f "$tmp" "$list_file"; then
      if [ -s "$tmp.etag" ]; then mv -f "$tmp.etag" "$etag"; else rm -f "$etag"; fi
    else
      why="it cannot be renamed to $list_file"
    fi
  fi
  [ -n "$why" ] && log "list download from $QUIPWAL_LIST_URL failed ($why); keeping the old list"
  rm -f "$tmp" "$tmp".*
fi

# --- 3. the door -------------------------------------------------------------
if [ -n "$post_path" ] && { [ -e "$post_path" ] || [ -L "$post_path" ]; }; then
  log "removing a post script left over from an earlier call ($post_script)"
  rm -f "$post_path"
fi

# The telnet client on a socket that comes straight from it still echoes and
# sends whole lines: the server's offer to echo and to do without go-ahead
# puts it into character mode. Only on a socket: a terminal's host (a telnet
# daemon) has done this, and would send the bytes on as text.
negotiate() {
  fd=1
  case " $* " in
    *' /S '* | *' /s '*) ;;
    *)
      fd=
      for f in "$dropdir"/DOOR32.SYS "$dropdir"/door32.sys; do
        [ -n "$dropdir" ] && [ -f "$f" ] && fd=$(sed -n '2p' "$f" | tr -d '\r ') && break
      done
      ;;
  esac
  case $fd in
    [0-9]) ;;
    *)
      log "QUIPWAL_TELNET=negotiate: no caller's socket to negotiate on (DOOR32.SYS line 2 is \"$fd\"; descriptors 0 to 9 only, or /S)"
      return
      ;;
  esac
  if [ ! -S "/dev/fd/$fd" ]; then
    log "QUIPWAL_TELNET=negotiate: descriptor $fd is no socket; nothing sent (the telnet daemon or host does it)"
    return
  fi
  eval "printf '\377\373\001\377\373\003' >&$fd" 2>/dev/null ||
    log "QUIPWAL_TELNET=negotiate: cannot write to the caller's socket"
}
case ${QUIPWAL_TELNET-} in
  '') ;;
  negotiate) negotiate "$@" ;;
  *) log "QUIPWAL_TELNET=\"$QUIPWAL_TELNET\" is not known (only \"negotiate\"); nothing is negotiated" ;;
esac

set -- "/N$node" "$@"
[ -n "$dropdir" ] && set -- "/D$dropdir" "$@"
# A command run with & would get /dev/null as its standard input: the door
# gets this script's own (the caller on /S, the sysop's keyboard) through 3.
# ("command" keeps a closed standard input from ending this script.)
{ command exec 3<&0; } 2>/dev/null || exec 3</dev/null
if [ -n "$call_post" ]; then
  QUIPWAL_POST_SCRIPT=$call_post "$QUIPWAL_BIN" "$@" <&3 3<&- &
else
  "$QUIPWAL_BIN" "$@" <&3 3<&- &
fi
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
# From here a hang-up or an end signal changes nothing: what is left must
# be done. This also
# holds for the sender started below until it has left the session: the
# kernel hangs up the host's terminal, and its foreground group, as soon as
# this script (its session's leader) ends.
trap '' HUP TERM INT
log "door ended with exit code $code"

# --- 4. the post, kept in the outbox ----------------------------------------
if [ -n "$call_post" ] && [ -f "$call_post" ]; then
  kept=$outbox/$(date -u '+%Y%m%dT%H%M%SZ')-$$.sh
  give "$call_post"
  if mv -f "$call_post" "$kept"; then
    log "one-liner kept as ${kept#"$outbox"/}"
  else
    log "cannot rename the post script in $outbox; it is not sent"
    rm -f "$call_post"
  fi
elif [ -n "$post_path" ] && [ -f "$post_path" ]; then
  log "the post script $post_script cannot be kept (no usable outbox); it is not sent"
  rm -f "$post_path"
fi

# --- 5. sending, without the caller ----------------------------------------
if [ -d "$outbox" ]; then
  "$QUIPWAL_BIN" --detach sh "$self" --send-outbox "$node" </dev/null >>"$QUIPWAL_LOG" 2>&1 &
fi
exit "$code"

#!/bin/sh
# quipwal-door.sh - the sysop's door script for quipwal (POSIX sh).
#
# Your BBS runs this script once per call, instead of running quipwal itself:
#
#   quipwal-door.sh NODE [DROPDIR [SWITCH...]]
#
#   NODE     the node number (1, 2, ...); becomes quipwal's /N switch
#   DROPDIR  the directory where the BBS wrote the drop file for this call;
#            becomes quipwal's /D switch ("" or "-" for none, e.g. with /L)
#   SWITCH   further switches for quipwal, passed on unchanged:
#            /S (caller on standard input/output), /P<device> (serial line),
#            /L (local test run)
#
# Examples:
#   quipwal-door.sh 1 /home/bbs/node1            # DOOR32.SYS with a socket
#   quipwal-door.sh 2 /home/bbs/node2 /S         # DOOR.SYS, caller on stdio
#   quipwal-door.sh 1 - /L                       # the sysop, locally
#
# What it does, in this order:
#   1. goes into the node's own directory ($QUIPWAL_HOME/node<NODE>), which
#      holds that node's quipwal.cfg, list file and post script, so that two
#      callers on two nodes never share (or overwrite) each other's files;
#   2. fetches the service's current list of one-liners with curl into a
#      temporary file in that directory and, only when the download worked,
#      renames it over the list file (quipwal.cfg line 5): a failed download
#      keeps the old list;
#   3. removes a post script left over from an earlier call, then runs the
#      door with /N<NODE> /D<DROPDIR> and your switches;
#   4. when the caller added a one-liner, the door has left a post script
#      (quipwal.cfg line 6; mode 0600, it holds the service password): the
#      script runs it with sh, which hands the one-liner to curl, and then
#      removes it, so that a later caller who only quits cannot post it again.
#
# It ends with the door's exit code (0 normal end, 1 help or set-up error,
# other numbers a file error; see quipwal(1)).
#
# Settings (environment variables; the defaults are in brackets):
#   QUIPWAL_HOME        base directory of the node directories [/var/lib/quipwal]
#   QUIPWAL_NODE_DIR    this node's directory [$QUIPWAL_HOME/node<NODE>]
#   QUIPWAL_BIN         the door program [quipwal, found on PATH]
#   QUIPWAL_SERVICE_HOST  host of the one-liner service [quipwall.example.net]
#   QUIPWAL_LIST_URL    where the list comes from
#                       [http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml]
#   QUIPWAL_CURL        the curl program [curl]
#   QUIPWAL_TIMEOUT     seconds for the download and for the post [30]
#   QUIPWAL_LOG         where this script's own messages, curl's errors and
#                       the service's answer to a post go
#                       [<node directory>/quipwal-door.log]
#
# The log matters when the caller is on standard input/output (/S): anything
# this script printed there would land on the caller's screen.

# --- settings -------------------------------------------------------------
node=${1:-1}
dropdir=${2:-}
if [ $# -ge 2 ]; then shift 2; elif [ $# -ge 1 ]; then shift 1; fi
[ "$dropdir" = "-" ] && dropdir=

case $node in
  '' | *[!0-9]*) echo "quipwal-door.sh: the node must be a number, not \"$node\"" >&2; exit 1 ;;
esac

: "${QUIPWAL_HOME:=/var/lib/quipwal}"
: "${QUIPWAL_NODE_DIR:=$QUIPWAL_HOME/node$node}"
: "${QUIPWAL_BIN:=quipwal}"
: "${QUIPWAL_SERVICE_HOST:=quipwall.example.net}"
: "${QUIPWAL_LIST_URL:=http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml}"
: "${QUIPWAL_CURL:=curl}"
: "${QUIPWAL_TIMEOUT:=30}"
: "${QUIPWAL_LOG:=$QUIPWAL_NODE_DIR/quipwal-door.log}"

log() {
  printf '%s node %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$node" "$*" >>"$QUIPWAL_LOG"
}

# Line N of quipwal.cfg without its CR (the file has CR LF line ends).
cfg_line() {
  sed -n "${1}p" quipwal.cfg | tr -d '\r'
}

# A BBS that sees the caller hang up may signal the whole process group. The
# door handles that itself; this script only notes it and carries on, so that
# a one-liner the caller already confirmed is still posted. (A trap with a
# command, unlike an ignored signal, is not inherited by the door.)
trap 'log "hang-up or end signal received"' HUP TERM

# --- 1. the node's own directory -------------------------------------------
if ! cd "$QUIPWAL_NODE_DIR" 2>/dev/null; then
  echo "quipwal-door.sh: no node directory $QUIPWAL_NODE_DIR" >&2
  exit 1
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
# never sees half a file.
tmp=$(mktemp "./.oneliners.XXXXXX" 2>/dev/null) || tmp="./.oneliners.$$"
if "$QUIPWAL_CURL" -fsS --max-time "$QUIPWAL_TIMEOUT" -o "$tmp" "$QUIPWAL_LIST_URL" 2>>"$QUIPWAL_LOG" \
  && [ -s "$tmp" ] && mv -f "$tmp" "$list_file"; then
  :
else
  log "list download from $QUIPWAL_LIST_URL failed; keeping the old list"
  rm -f "$tmp"
fi

# --- 3. the door -----------------------------------------------------------
rm -f "$post_script"
set -- "/N$node" "$@"
[ -n "$dropdir" ] && set -- "/D$dropdir" "$@"
"$QUIPWAL_BIN" "$@"
code=$?
log "door ended with exit code $code"

# --- 4. the post -----------------------------------------------------------
if [ -n "$post_path" ] && [ -f "$post_path" ]; then
  log "posting a one-liner"
  if command -v timeout >/dev/null 2>&1; then
    timeout "$QUIPWAL_TIMEOUT" sh "$post_path" >>"$QUIPWAL_LOG" 2>&1
  else
    sh "$post_path" >>"$QUIPWAL_LOG" 2>&1
  fi
  post=$?
  printf '\n' >>"$QUIPWAL_LOG"
  log "post script ended with $post"
  rm -f "$post_path"
fi
exit "$code"

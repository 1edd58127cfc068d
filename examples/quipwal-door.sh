#!/bin/sh
# quipwal-door - the sysop's door script for quipwal (POSIX sh; see quipwal-door(1)).
#
# Your BBS runs this script once per call, instead of running quipwal itself:
#
#   quipwal-door NODE [DROPDIR [SWITCH...]]
#   quipwal-door --send-outbox NODE
#   quipwal-door init [OPTION...] NODEDIR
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
#   quipwal-door init /var/lib/quipwal/node1  # make node 1, print the entries
#
# init sets a node up once, before its first call (see "init: a new node"
# below, and quipwal-door init --help).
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
#   QUIPWAL_SERVICE_URL the one-liner service's address, http or https,
#                       e.g. https://hub.example.net/api/quipwall.xml: the
#                       list is downloaded from it and, passed on to the
#                       door, the posts go to it; it wins over
#                       QUIPWAL_SERVICE_HOST. It must be http:// or https://,
#                       a host with an optional :port, and a path of
#                       letters, digits and - . _ ~ /; any other value is
#                       told in the log, no list is downloaded and the door
#                       posts nothing [not set]
#   QUIPWAL_SERVICE_HOST  host of the one-liner service when no
#                       QUIPWAL_SERVICE_URL is set, for the download and,
#                       passed on to the door, for the posts
#                       (http://<host>/api/quipwall.xml); beside a
#                       QUIPWAL_SERVICE_URL on this machine (a tunnel's
#                       end) the name the banner shows [quipwall.example.net]
#   QUIPWAL_CA_FILE     a CA certificate (PEM) that an https service's
#                       certificate must be signed by, for a hub with a
#                       private CA; given to curl as --cacert for the
#                       download and each post. curl verifies the
#                       certificate in any case [the system's CAs]
#   QUIPWAL_LIST_URL    where the list comes from
#                       [$QUIPWAL_SERVICE_URL, else
#                       http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml]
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
# Filled in by the install: the directory of the installed commands, where
# this script finds the door and where init says quipwal-door and
# quipwal-direct are (empty in the source tree: the door is then looked up
# on PATH).
bindir=

usage() {
  cat <<EOF
usage: $me NODE [DROPDIR [SWITCH...]]
       $me --send-outbox NODE
       $me init [OPTION...] NODEDIR
       $me --help | --version

Runs the quipwal door for one call on node NODE, in the node directory
\$QUIPWAL_HOME/node<NODE>: downloads the one-liner list, runs the door with
/N<NODE>, /D<DROPDIR> ("-" for none) and the SWITCHes (/S, /P<device>, /L,
/U), and sends a confirmed one-liner to the service after the call.
--send-outbox only sends the node's kept posts. init makes a node directory
and prints the entries for a BBS host ($me init --help). See
quipwal-door(1).
EOF
}

# A command line the script cannot run: the usage on standard error, code 2.
bad_usage() {
  [ -n "$1" ] && echo "$me: $1" >&2
  usage >&2
  exit 2
}

# This script's own path, absolute.
script_path() {
  case $0 in
    /*) echo "$0" ;;
    */*) echo "$(pwd)/$0" ;;
    *) command -v -- "$0" 2>/dev/null || echo "$0" ;;
  esac
}

# Whether a host has a host's shape, as the door checks it: a name (labels
# of letters, digits and "-", none starting or ending with "-") or an IPv4
# address, or an IPv6 address in brackets, with an optional :port (1-65535).
# The letters are spelt out: a range in a pattern may take in a locale's
# other letters.
u_alnum=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789
u_hex=0123456789ABCDEFabcdef
valid_host() {
  u_host=$1 u_name='' u_rest=''
  [ -n "$u_host" ] && [ "${#u_host}" -le 255 ] || return 1
  case $u_host in
    \[*)
      u_inside=${u_host#?}
      case $u_inside in *\]*) ;; *) return 1 ;; esac
      u_address=${u_inside%%\]*}
      u_rest=${u_inside#*\]}
      case $u_address in '' | *[!$u_hex:.]*) return 1 ;; esac
      u_colons=$(printf '%s' "$u_address" | tr -cd : | wc -c)
      [ "$u_colons" -ge 2 ] || return 1
      ;;
    *)
      case $u_host in
        *:*) u_name=${u_host%%:*} u_rest=:${u_host#*:} ;;
        *) u_name=$u_host ;;
      esac
      case $u_name in
        '' | *[!$u_alnum.-]* | .* | *. | *..* | -* | *- | *.-* | *-.*) return 1 ;;
      esac
      ;;
  esac
  case $u_rest in
    '') return 0 ;;
    :*)
      u_port=${u_rest#:}
      case $u_port in '' | *[!0123456789]*) return 1 ;; esac
      [ "${#u_port}" -le 5 ] && [ "$u_port" -ge 1 ] && [ "$u_port" -le 65535 ]
      ;;
    *) return 1 ;;
  esac
}

# Whether a service URL has the shape the door takes: http:// or https://, a
# host as above, and a path of "/" and letters, digits, "-", ".", "_", "~",
# "/" (at most 1024 bytes), nothing curl or a shell could read as its own.
# Sets url_authority (the host with its port).
valid_service_url() {
  case $1 in
    http://*) u_rest=${1#http://} ;;
    https://*) u_rest=${1#https://} ;;
    *) return 1 ;;
  esac
  case $u_rest in */*) ;; *) return 1 ;; esac
  url_authority=${u_rest%%/*}
  u_path=/${u_rest#*/}
  case $u_path in *[!$u_alnum._~/-]*) return 1 ;; esac
  [ "${#u_path}" -le 1024 ] && valid_host "$url_authority"
}

# --- init: a new node ---------------------------------------------------------
# `quipwal-door init NODEDIR` makes a node ready for its first call: the
# directory (0700), its quipwal.cfg (0600: it holds the service password)
# from options or questions, an empty list, and the entry to paste into each
# kind of host, with this installation's paths filled in.

init_usage() {
  cat <<EOF
usage: $me init [OPTION...] NODEDIR
       $me init --entries [--service-host HOST | --service-url URL] [--owner USER] [--yes] NODEDIR

Makes the node directory NODEDIR (mode 0700) with its quipwal.cfg (mode
0600) and an empty list, and prints the entry for each kind of BBS host.
What no option gives is asked on the terminal (Enter takes the default in
brackets); with --yes, or when standard input is no terminal, nothing is
asked: the defaults are taken, and a value without one must be given.

  --bbs-name NAME       your BBS's name (quipwal.cfg line 1)
  --sysop NAME          the sysop's full name (line 2)
  --drop-file KIND      the drop file your BBS writes: LOCAL, DOOR.SYS,
                        DORINFO.DEF or DOOR32.SYS (line 3) [DOOR32.SYS]
  --service-host HOST   the one-liner service's host[:port], for the
                        entries' QUIPWAL_SERVICE_HOST (plain HTTP)
                        [${QUIPWAL_SERVICE_HOST:-quipwall.example.net}]
  --service-url URL     in place of --service-host, the service's address,
                        for the entries' QUIPWAL_SERVICE_URL: a hub over
                        HTTPS, such as https://hub.example.net/api/quipwall.xml
                        (http:// or https://, a host with an optional :port,
                        a path of letters, digits and - . _ ~ /)
                        [${QUIPWAL_SERVICE_URL:-none}]
  --user NAME           your user name at the service (line 7)
  --password-file FILE  its password, the file's first line (line 8);
                        without it the password is read from standard input,
                        without echo on a terminal (never from the command
                        line, where every user can read it)
  --wall-name NAME      your BBS's name on the wall (line 9) [the BBS's name]
  --list-file NAME      the list file (line 5) [oneliners.xml]
  --post-script NAME    the post script (line 6) [postquip.sh]
  --owner USER          run as root: the user your BBS runs doors as, who
                        gets the node
  --force               replace an existing quipwal.cfg
  --yes                 ask nothing
  --entries             only print the entries of a node made before
EOF
}

init_fail() {
  echo "$me: init: $*" >&2
  exit 1
}

# A command line init cannot run: code 2, as the script's other usage errors.
init_usage_error() {
  echo "$me: init: $1" >&2
  init_usage >&2
  exit 2
}

# A value given, or missing, that cannot make a node: code 2 as well.
init_bad() {
  echo "$me: init: $*" >&2
  exit 2
}

# The values of a node, one row each: its option and its question (the
# password's is read without echo; the list's and the post script's names
# are not asked).
init_field() {
  case $1 in
    bbs) f_option=--bbs-name f_question="Your BBS's name" ;;
    sysop) f_option=--sysop f_question="The sysop's full name" ;;
    drop) f_option=--drop-file f_question="The drop file your BBS writes (LOCAL, DOOR.SYS, DORINFO.DEF or DOOR32.SYS)" ;;
    host) f_option=--service-host f_question="The one-liner service's host[:port] (your network's hub)" ;;
    url) f_option=--service-url f_question="The one-liner service's URL (your network's hub, http:// or https://)" ;;
    user) f_option=--user f_question="Your user name at the one-liner service" ;;
    password) f_option=--password-file f_question="Its password" ;;
    wall) f_option=--wall-name f_question="Your BBS's name on the wall" ;;
    list) f_option=--list-file f_question= ;;
    post) f_option=--post-script f_question= ;;
  esac
}
init_fields='bbs sysop drop host url user password wall list post'

# Field $1's default (the wall's is the BBS's name, once known).
init_default() {
  case $1 in
    drop) echo DOOR32.SYS ;;
    host) valid_host "${QUIPWAL_SERVICE_HOST:-quipwall.example.net}" && echo "${QUIPWAL_SERVICE_HOST:-quipwall.example.net}" ;;
    url) valid_service_url "${QUIPWAL_SERVICE_URL-}" && echo "$QUIPWAL_SERVICE_URL" ;;
    wall) echo "$v_bbs" ;;
    list) echo oneliners.xml ;;
    post) echo postquip.sh ;;
  esac
}

# Why $2 cannot be field $1's value, as the door will read it (nothing when
# it can). The door reads a line up to its CR or LF, at most 255 bytes, and
# Ctrl-Z ends the file: a value holds no control byte at all. The service's
# URL is no line of quipwal.cfg: it is as long as the door script takes it.
init_problem() {
  case $2 in *["$init_controls"]*)
    echo "it holds a line break or another control character"
    return
    ;;
  esac
  if [ -z "$2" ]; then
    echo "it is empty"
    return
  elif [ "$1" != url ] && [ "$(printf '%s' "$2" | wc -c)" -gt 255 ]; then
    echo "it is longer than the 255 bytes the door reads of a line"
    return
  fi
  case $1 in
    drop)
      case $2 in
        LOCAL | DOOR.SYS | DORINFO.DEF | DOOR32.SYS) ;;
        *) echo "it must be LOCAL, DOOR.SYS, DORINFO.DEF or DOOR32.SYS" ;;
      esac
      ;;
    host)
      case $2 in
        http://* | https://*) echo "it is a URL, not a host[:port]: give it with --service-url" ;;
        *) valid_host "$2" || echo "it is no host[:port] (a name, an IPv4 address or a bracketed IPv6 address)" ;;
      esac
      ;;
    url)
      # The door script's own check: what it passes is what every entry
      # carries (no blank, quote, %, $, ? or &).
      valid_service_url "$2" ||
        echo "it is no service URL (http:// or https://, a host with an optional :port, and a path of letters, digits and - . _ ~ /, such as https://hub.example.net/api/quipwall.xml)"
      ;;
    user)
      # The login is sent as user:password (HTTP Basic).
      case $2 in *:*) echo "a user name cannot hold a colon" ;; esac
      ;;
    list | post)
      # A plain name inside the node directory, that none of the node's
      # other files has.
      case $2 in
        [.-]* | *[!A-Za-z0-9._-]*)
          echo "it must be a plain file name: letters, digits, dots, hyphens and underscores, not first a dot or a hyphen"
          return
          ;;
      esac
      upper=$(printf '%s' "$2" | tr a-z A-Z)
      case $upper in
        QUIPWAL.CFG | QUIPWAL.LOG* | QUIPWAL-DOOR.LOG* | OUTBOX | DOOR.SYS | DOOR32.SYS | DORINFO*.DEF)
          echo "the node keeps another file under that name"
          ;;
        *.BAT | *.CMD)
          [ "$1" = post ] && echo "a batch file is the DOS form of the post script, which $me cannot send"
          ;;
      esac
      ;;
  esac
}

# Takes $2 as field $1's value (trimmed but the password, the drop file in
# capitals) into v_<field>; says why not in $problem and returns 1.
init_take() {
  value=$2
  case $value in *["$init_controls"]*) ;; *)
    if [ "$1" != password ]; then
      value=${value#"${value%%[! ]*}"}
      value=${value%"${value##*[! ]}"}
    fi
    [ "$1" = drop ] && value=$(printf '%s' "$value" | tr a-z A-Z)
    ;;
  esac
  problem=$(init_problem "$1" "$value")
  [ -z "$problem" ] || return 1
  eval "v_$1=\$value"
}

# One line from the terminal into $answer, without echo. Echo goes off
# before the prompt shows, so a password typed (or pasted) the moment the
# prompt appears is never echoed.
init_read_quietly() {
  saved=$(stty -g 2>/dev/null)
  trap 'stty "$saved" 2>/dev/null; echo >&2; exit 130' HUP INT TERM
  stty -echo 2>/dev/null
  printf '%s: ' "$1" >&2
  IFS= read -r answer
  got=$?
  stty "$saved" 2>/dev/null
  trap - HUP INT TERM
  echo >&2
  return $got
}

# Asks for field $1 on the terminal until the answer is good; $2 is the
# default (Enter takes it).
init_ask() {
  init_field "$1"
  while :; do
    if [ "$1" = password ]; then
      init_read_quietly "$f_question" || init_fail "no password typed"
      first=$answer
      if init_take password "$first"; then
        init_read_quietly "The same again" || init_fail "no password typed"
        [ "$answer" = "$first" ] && return
        echo "The two differ; once more." >&2
        continue
      fi
    else
      printf '%s%s: ' "$f_question" "${2:+ [$2]}" >&2
      IFS= read -r answer || {
        echo >&2
        init_fail "no answer to \"$f_question\""
      }
      [ -z "$answer" ] && answer=$2
      init_take "$1" "$answer" && return
    fi
    echo "Not taken: $problem." >&2
  done
}

# Writes standard input into the file $2 of the directory $1, through a
# temporary file beside it that has mode 0600 from its start (whatever the
# umask) and is then renamed into place: no file is ever written through a
# symbolic link. With $3 "replace" it replaces a file there; otherwise a
# name already taken is kept and the writer ends with 3. It runs as the
# node's owner, so root never writes into a directory another user holds.
init_writer=$(
  cat <<'EOF'
cd -- "$1" || exit 1
tmp=$(umask 077 && mktemp ./.quipwal-init.XXXXXX) || exit 1
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
chmod 600 -- "$tmp" && cat >"$tmp" || exit 1
if [ "$3" = replace ]; then
  mv -fT -- "$tmp" "$2"
elif ! ln -- "$tmp" "$2" 2>/dev/null; then
  [ -e "$2" ] || [ -L "$2" ] && exit 3
  ln -- "$tmp" "$2"
fi
EOF
)

# A command as the node's owner: root drops to that user (setpriv, of
# util-linux), anyone else is that user.
init_as_owner() {
  if [ "$owner_uid" = "$my_uid" ]; then
    "$@"
  else
    setpriv --reuid="$owner_uid" --regid="$owner_gid" --init-groups -- "$@"
  fi
}

# A setting NAME=value of the entries as a word: only IPv6 brackets need
# quotes there, which a shell would take for a pattern (the paths, hosts and
# URLs hold no blank, quote, %, $ or backslash). Style sh quotes the value
# (NAME='value'), which env, export and an assignment before a command all
# take: a quoted NAME= would be no assignment. Style unit quotes the whole
# word, the form a systemd unit's Environment= line documents.
init_word() {
  case $2 in
    *[][]*)
      case $1 in
        sh) printf "%s='%s'" "${2%%=*}" "${2#*=}" ;;
        unit) printf "'%s'" "$2" ;;
      esac
      ;;
    *) printf '%s' "$2" ;;
  esac
}

# The node's settings as words of style $1, with those given after it first
# ("A=b C=d").
init_env() {
  style=$1 out=
  shift
  for pair in "$@" $init_settings; do out="$out${out:+ }$(init_word "$style" "$pair")"; done
  printf '%s' "$out"
}

# The entries, each for the drop files it works with: the one table of them.
init_hosts='synchronet:DOOR32.SYS,DOOR.SYS enigma:DOOR32.SYS,DOOR.SYS socket:DOOR32.SYS stdio:DOOR32.SYS,DOOR.SYS,DORINFO.DEF inetd:DOOR32.SYS systemd:DOOR32.SYS socat:DOOR32.SYS'

init_title() {
  case $1 in
    synchronet) echo "Synchronet: SCFG, External Programs, Online Programs (Doors), a new program" ;;
    enigma) echo "ENiGMA½: a door entry in the menu file that holds your doors" ;;
    socket) echo "A host that hands the door the caller's socket in DOOR32.SYS (Maximus-style, WWIV, Mystic)" ;;
    stdio) echo "A host that puts the caller on the door's standard input and output (WWIV, Mystic)" ;;
    inetd) echo "Without a BBS: inetd and telnetd -E (Debian: inetutils-inetd, inetutils-telnetd), as root" ;;
    systemd) echo "Without a BBS: a systemd socket unit, as root" ;;
    socat) echo "Without a BBS: socat (Debian: socat), as user $owner_name" ;;
  esac
}

init_entry() {
  slash_s=
  [ "$v_drop" = DOOR32.SYS ] || slash_s=' /S'
  echo
  echo "== $(init_title "$1") =="
  case $1 in
    synchronet)
      line="$door_script %# %N$slash_s"
      if [ "$v_drop" = DOOR32.SYS ]; then
        io=Socket kind="Mystic DOOR32.SYS"
      else
        io=Standard kind="GAP (extended) DOOR.SYS (52 lines)"
      fi
      cat <<EOF
Command Line          $line
Native Executable     Yes
I/O Method            $io
BBS Drop File Type    $kind
Place Drop File In    Node Directory
Synchronet cuts a command line at 100 characters, so the settings go into
the environment it is started with (Environment= in its systemd service,
or the script that starts it):
Environment=$(init_env unit)
EOF
      [ "${#line}" -le 100 ] ||
        echo "(The command line is ${#line} characters long: name $door_script by a shorter path, a symbolic link, say.)"
      ;;
    enigma)
      drop_type=DOOR32
      [ "$v_drop" = DOOR32.SYS ] || drop_type=DOOR
      env_items=
      for pair in $init_settings; do
        env_items="$env_items${env_items:+, }${pair%%=*}: \"${pair#*=}\""
      done
      cat <<EOF
doorQuipwal: {
    desc: Quipwal one-liners
    module: abracadabra
    config: {
        name: quipwal
        dropFileType: $drop_type
        cmd: $door_script
        args: [ "{node}", "{dropFileDir}", "/S" ]
        env: { $env_items }
        io: stdio
    }
}
EOF
      echo "and a menu item that leads to it: action: @menu:doorQuipwal"
      ;;
    socket | stdio)
      [ "$1" = stdio ] && slash_s=' /S'
      echo "env $(init_env sh) $door_script NODE DROPDIR$slash_s"
      echo "with your host's placeholders for NODE (the node number) and DROPDIR (the"
      echo "directory it writes the drop file to)"
      ;;
    inetd)
      telnetd=/usr/sbin/telnetd
      cat <<EOF
echo '2323 stream tcp nowait $owner_name $telnetd telnetd -h -E /usr/local/libexec/quipwal-call' >>/etc/inetd.conf
mkdir -p /usr/local/libexec
cat >/usr/local/libexec/quipwal-call <<'END'
#!/bin/sh
export $(init_env sh $direct_nodes)
exec $direct_script
END
chmod 755 /usr/local/libexec/quipwal-call
service inetutils-inetd restart
EOF
      ;;
    systemd)
      cat <<EOF
cat >/etc/systemd/system/quipwal-direct.socket <<'END'
[Unit]
Description=quipwal for callers without a BBS (telnet)

[Socket]
ListenStream=2323
Accept=yes

[Install]
WantedBy=sockets.target
END
cat >/etc/systemd/system/quipwal-direct@.service <<'END'
[Unit]
Description=quipwal call from %I

[Service]
User=$owner_name
ExecStart=$direct_script
StandardInput=socket
StandardOutput=socket
StandardError=journal
Environment=$(init_env unit QUIPWAL_TELNET=negotiate $direct_nodes)
# The post is sent after the call by a process of its own: let it finish.
KillMode=process
END
systemctl daemon-reload && systemctl enable --now quipwal-direct.socket
EOF
      ;;
    socat)
      echo "$(init_env sh QUIPWAL_TELNET=negotiate $direct_nodes) socat TCP-LISTEN:2323,reuseaddr,fork EXEC:$direct_script,nofork"
      ;;
  esac
}

# What the sysop pastes, and a call to try first.
init_print() {
  if [ -n "$bindir" ]; then
    door_script=$bindir/quipwal-door direct_script=$bindir/quipwal-direct
  else
    door_script=$(script_path)
    direct_script=${door_script%/*}/quipwal-direct.sh
    [ -f "$direct_script" ] || direct_script=$(command -v quipwal-direct 2>/dev/null || echo quipwal-direct)
  fi
  home=${abs%/*}
  : "${home:=/}"
  base=${abs##*/}
  number=${base#node}
  case $base:$number in node*:[1-9]*) case $number in *[!0-9]*) number= ;; esac ;; *) number= ;; esac
  direct_nodes=
  if [ -n "$number" ]; then
    init_settings="QUIPWAL_HOME=$home"
    # quipwal-direct takes nodes 1 to 4 unless told otherwise.
    [ "$number" -gt 4 ] && direct_nodes=QUIPWAL_NODES=$number
  else
    init_settings="QUIPWAL_NODE_DIR=$abs"
  fi
  if [ -n "$v_url" ]; then
    init_settings="$init_settings QUIPWAL_SERVICE_URL=$v_url"
  else
    init_settings="$init_settings QUIPWAL_SERVICE_HOST=$v_host"
  fi
  sudo=
  [ "$owner_uid" = "$my_uid" ] || sudo="sudo -u $owner_name "

  echo "Node directory $abs (mode 0$(stat -L -c %a -- "$abs"), user $owner_name): quipwal.cfg (mode 0$(stat -c %a -- "$abs/quipwal.cfg"))"
  echo "and the list $v_list$list_note."
  echo
  echo "A call of your own first, as the BBS's user on this terminal (the sysop is the caller):"
  echo "${sudo}env $(init_env sh) $door_script ${number:-1} - /L"
  if [ "$v_drop" = LOCAL ]; then
    echo
    echo "Line 3 is LOCAL: the door reads no drop file and every call is local. For a BBS,"
    echo "make the node again with --drop-file DOOR32.SYS (or DOOR.SYS) and --force."
    return
  fi
  echo
  if [ -n "$number" ]; then
    echo "Then paste the entry for your host. The host passes the node's number, and the"
    echo "door script takes node<number> in $home:"
    echo "make one for each node of your BBS the same way, such as"
    echo "$me init $home/node$((number + 1))"
  else
    echo "Then paste the entry for your host. Every call of these entries runs in this one"
    echo "directory (QUIPWAL_NODE_DIR), whatever its node: for a BBS of more than one node"
    echo "make the nodes as node1, node2, ... in one directory instead."
  fi
  [ -n "$bindir" ] ||
    echo "(This $me is not installed: the entries name it where it lies.)"
  # Every host is named; one that does not suit this node says why.
  for row in $init_hosts; do
    host=${row%%:*} kinds=${row#*:}
    case ,$kinds,:$host:$number in
      *,"$v_drop",*:inetd: | *,"$v_drop",*:systemd: | *,"$v_drop",*:socat:)
        printf '\n== %s ==\n(for a node directory named node<number>, as quipwal-direct takes them)\n' \
          "$(init_title "$host")"
        ;;
      *,"$v_drop",*) init_entry "$host" ;;
      *)
        case $kinds in *,*) kinds="${kinds%,*} or ${kinds##*,}" ;; esac
        printf '\n== %s ==\n(for a node whose drop file is %s; this one has %s)\n' \
          "$(init_title "$host")" "$(echo "$kinds" | sed 's/,/, /g')" "$v_drop"
        ;;
    esac
  done
}

# The service, when no option named it: the environment's
# QUIPWAL_SERVICE_URL, as the door script takes it over the host, else the
# host. Asked on a terminal with that default, else the default is taken; a
# URL there that the door script would refuse is said, never passed over
# for the host.
init_service() {
  [ -z "$v_host$v_url" ] || return 0
  s_field=host
  [ -n "${QUIPWAL_SERVICE_URL-}" ] && s_field=url
  if [ -t 0 ] && [ -z "$yes" ]; then
    init_ask "$s_field" "$(init_default "$s_field")"
  elif [ "$s_field" = url ]; then
    init_take url "$QUIPWAL_SERVICE_URL" ||
      init_bad "QUIPWAL_SERVICE_URL in the environment: $problem; set it right, or give --service-url or --service-host"
  else
    init_take host "$(init_default host)" || init_bad "not given: --service-host"
  fi
}

init_node() {
  # Byte-wise patterns and no file name expansion: the values are matched,
  # never globbed.
  LC_ALL=C
  export LC_ALL
  set -f
  unset CDPATH
  init_controls=$(printf '\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177')
  v_bbs='' v_sysop='' v_drop='' v_host='' v_url='' v_user='' v_password='' v_wall='' v_list='' v_post=''
  force='' yes='' entries='' dir='' password_file='' owner_name='' dir_set=
  while [ $# -gt 0 ]; do
    opt=$1 has_value=
    case $opt in --?*=*)
      value=${opt#*=} opt=${opt%%=*} has_value=1
      ;;
    esac
    case $opt in
      --help) init_usage; exit 0 ;;
      --force | --yes | --entries)
        [ -z "$has_value" ] || init_usage_error "$opt takes no value"
        case $opt in --force) force=1 ;; --yes) yes=1 ;; *) entries=1 ;; esac
        ;;
      --password)
        init_bad "--password: a password on the command line can be read by every user (in the process list); give --password-file FILE, or the password on standard input"
        ;;
      --bbs-name | --sysop | --drop-file | --service-host | --service-url | --user | --password-file | --wall-name | --list-file | --post-script | --owner)
        if [ -z "$has_value" ]; then
          [ $# -ge 2 ] || init_usage_error "$opt needs a value"
          value=$2
          shift
        fi
        case $opt in
          --password-file) password_file=$value ;;
          --owner) owner_name=$value ;;
          *)
            for f in $init_fields; do
              init_field "$f"
              [ "$f_option" = "$opt" ] || continue
              init_take "$f" "$value" || init_bad "$opt: $problem"
            done
            ;;
        esac
        ;;
      --)
        shift
        [ $# -le 1 ] && [ -z "$dir_set" ] || init_usage_error "one node directory only"
        [ $# -eq 1 ] && dir=$1 dir_set=1
        break
        ;;
      -?*) init_usage_error "unknown option $opt" ;;
      *)
        [ -z "$dir_set" ] || init_usage_error "one node directory only"
        dir=$opt dir_set=1
        ;;
    esac
    shift
  done
  [ -n "$dir" ] || init_usage_error "no node directory given"
  [ -z "$v_host" ] || [ -z "$v_url" ] ||
    init_usage_error "--service-host and --service-url name the same service: give one of them"

  # The node directory's path goes into every entry, where a blank, a quote,
  # a % or a $ would mean something else to some host: such a path is not
  # taken.
  case $dir in /*) abs=$dir ;; *) abs=$(pwd)/$dir ;; esac
  while :; do case $abs in /) break ;; */) abs=${abs%/} ;; *) break ;; esac; done
  case $abs in *[!A-Za-z0-9/._+-]*)
    init_bad "the node directory's path $abs holds a character that a host's entry cannot carry: use letters, digits and / . _ - + only"
    ;;
  esac

  # Whose node: root names the user its BBS runs doors as, or the existing
  # directory's owner is taken (as the door script gives a root call's files
  # to that owner).
  my_uid=$(id -u)
  owner_uid=
  exists=
  { [ -e "$abs" ] || [ -L "$abs" ]; } && exists=1
  if [ -n "$exists" ] && [ ! -d "$abs" ]; then
    init_fail "$abs is there and is no directory"
  fi
  if [ -n "$owner_name" ]; then
    owner_uid=$(id -u -- "$owner_name" 2>/dev/null) || init_bad "--owner: there is no user $owner_name"
  elif [ "$my_uid" != 0 ]; then
    owner_uid=$my_uid
  else
    [ -n "$exists" ] && owner_uid=$(stat -L -c %u -- "$abs" 2>/dev/null)
    case ${owner_uid:-0} in 0)
      init_bad "run as root, init needs the user your BBS runs its doors as, who gets the node: --owner USER (or run it as that user: sudo -u USER $me init ...)"
      ;;
    esac
  fi
  owner_name=$(id -un -- "$owner_uid" 2>/dev/null) ||
    init_bad "user id $owner_uid has no name here: give --owner USER"
  owner_gid=$(id -g -- "$owner_uid")
  if [ "$owner_uid" != "$my_uid" ]; then
    [ "$my_uid" = 0 ] || init_fail "only root may make a node for another user ($owner_name): run it as $owner_name"
    command -v setpriv >/dev/null 2>&1 || init_fail "setpriv (util-linux) is needed to make a node for user $owner_name"
  fi

  cfg=$abs/quipwal.cfg
  # The entries of a node made before: its drop file and list from its
  # quipwal.cfg, nothing changed.
  if [ -n "$entries" ]; then
    for f in $init_fields; do
      eval "given=\$v_$f"
      [ -z "$given" ] || [ "$f" = host ] || [ "$f" = url ] ||
        init_usage_error "--entries takes --service-host, --service-url and --owner only"
    done
    [ -z "$force$password_file" ] ||
      init_usage_error "--entries takes --service-host, --service-url and --owner only"
    [ -f "$cfg" ] && [ ! -L "$cfg" ] && [ -r "$cfg" ] || init_fail "no quipwal.cfg to read in $abs"
    init_take drop "$(sed -n 3p -- "$cfg" | tr -d '\r')" || init_fail "$cfg line 3: $problem"
    v_list=$(sed -n 5p -- "$cfg" | LC_ALL=C tr -d '\000-\037\177')
    # The service is in no file of the node: asked again, or the default.
    init_service
    abs=$(cd -- "$abs" && pwd) || init_fail "cannot enter $abs"
    list_note=
    init_print
    return
  fi

  # Everything that can be known before the questions, so that no answer is
  # given in vain.
  if [ -n "$exists" ]; then
    dir_uid=$(stat -L -c %u -- "$abs")
    [ "$dir_uid" = "$owner_uid" ] ||
      init_fail "$abs belongs to user $(id -un -- "$dir_uid" 2>/dev/null || echo "id $dir_uid"), not to $owner_name: chown it to $owner_name first, or choose another directory"
    init_as_owner sh -c 'cd -- "$1" && [ -w . ]' sh "$abs" 2>/dev/null ||
      init_fail "user $owner_name may not enter or write in $abs"
    if [ -L "$cfg" ]; then
      init_fail "$cfg is a symbolic link: init writes no file through one (remove it first)"
    elif [ -e "$cfg" ] && [ ! -f "$cfg" ]; then
      init_fail "$cfg is there and is no file"
    elif [ -e "$cfg" ] && [ -z "$force" ]; then
      init_fail "$cfg is there already: init never replaces it without --force (--entries prints the node's entries again)"
    fi
    mode=$(stat -L -c %a -- "$abs")
    [ $((0$mode & 077)) -eq 0 ] ||
      echo "$me: init: warning: $abs has mode 0$mode: other users may look into it (chmod 700 $abs keeps them out)" >&2
  else
    # The nearest directory above that is there. Root makes what is missing
    # only below a directory of its own that nobody else may write in (so
    # that no one can swap a path under it); the owner makes it otherwise.
    up=$abs
    while [ ! -e "$up" ] && [ ! -L "$up" ]; do up=$(dirname -- "$up"); done
    [ -d "$up" ] || init_fail "$up is no directory"
    maker=owner
    if [ "$my_uid" = 0 ] && [ "$owner_uid" != 0 ] && [ "$(stat -L -c %u -- "$up")" = 0 ] &&
      [ $((0$(stat -L -c %a -- "$up") & 022)) -eq 0 ]; then
      maker=root
    fi
    init_as_owner sh -c 'cd -- "$1"' sh "$up" 2>/dev/null ||
      init_fail "user $owner_name may not enter $up, so the node would be out of its reach"
    if [ "$maker" = owner ]; then
      init_as_owner sh -c '[ -w "$1" ]' sh "$up" ||
        init_fail "user $owner_name may not make directories in $up"
    fi
  fi

  # The values not given: asked on a terminal, else their defaults; without
  # a terminal every value that has none is named at once.
  ask=
  [ -t 0 ] && [ -z "$yes" ] && ask=1
  if [ -z "$ask" ]; then
    missing=
    for f in $init_fields; do
      eval "given=\$v_$f"
      init_field "$f"
      # The password is read below; the wall's name is the BBS's; a URL in
      # the environment names the service in place of the host.
      case $f in password | wall | url) continue ;; esac
      [ "$f" = host ] && { [ -n "$v_url" ] || [ -n "${QUIPWAL_SERVICE_URL-}" ]; } && continue
      [ -z "$given" ] && [ -z "$(init_default "$f")" ] && missing="$missing${missing:+, }$f_option"
    done
    if [ -n "$missing" ]; then
      [ -n "$yes" ] && init_bad "not given: $missing (with --yes nothing is asked)"
      init_bad "not given: $missing (standard input is no terminal to ask on)"
    fi
  fi
  if [ -n "$password_file" ]; then
    [ -f "$password_file" ] && [ -r "$password_file" ] ||
      init_fail "--password-file: cannot read $password_file"
    first=$(head -n 1 -- "$password_file" | tr -d '\n')
    [ "$(head -n 1 -- "$password_file" | tr -d '\000' | wc -c)" = "$(head -n 1 -- "$password_file" | wc -c)" ] ||
      init_fail "the password in $password_file: it holds a NUL byte"
    init_take password "${first%"$(printf '\r')"}" || init_fail "the password in $password_file: $problem"
  fi
  for f in $init_fields; do
    eval "given=\$v_$f"
    [ -n "$given" ] && continue
    case $f in
      host) continue ;;
      url)
        init_service
        continue
        ;;
    esac
    default=$(init_default "$f")
    init_field "$f"
    if [ "$f" = password ]; then
      if [ -t 0 ]; then
        init_ask password
      else
        IFS= read -r first || [ -n "$first" ] ||
          init_bad "no password: give --password-file FILE, or the password on standard input"
        init_take password "${first%"$(printf '\r')"}" || init_bad "the password on standard input: $problem"
      fi
    elif [ -n "$ask" ] && [ -n "$f_question" ]; then
      init_ask "$f" "$default"
    else
      init_take "$f" "$default" || init_bad "$f_option \"$default\": $problem"
    fi
  done
  [ "$v_list" != "$v_post" ] || init_bad "the list file and the post script cannot both be $v_list"

  # The directory, then the files in it as the owner.
  if [ -z "$exists" ]; then
    parent=$(dirname -- "$abs")
    make='umask 022 && mkdir -p -- "$1" && mkdir -m 700 -- "$2"'
    if [ "$maker" = root ]; then
      sh -c "$make" sh "$parent" "$abs" && chown -h -- "$owner_uid:$owner_gid" "$abs"
    else
      init_as_owner sh -c "$make" sh "$parent" "$abs"
    fi || init_fail "cannot make the node directory $abs"
  fi
  abs=$(cd -- "$abs" && pwd) || init_fail "cannot enter $abs"
  printf '%s\r\n' "$v_bbs" "$v_sysop" "$v_drop" 0 "$v_list" "$v_post" "$v_user" "$v_password" "$v_wall" |
    init_as_owner sh -c "$init_writer" sh "$abs" quipwal.cfg "${force:+replace}"
  case $? in
    0) ;;
    3) init_fail "$abs/quipwal.cfg was made meanwhile by someone else; it is kept" ;;
    *) init_fail "cannot write $abs/quipwal.cfg" ;;
  esac
  v_password=
  list_note=", empty until the first call downloads the wall"
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<oneliners>\r\n</oneliners>\r\n' |
    init_as_owner sh -c "$init_writer" sh "$abs" "$v_list"
  case $? in
    0) ;;
    3) list_note=", which was there already and is kept" ;;
    *) init_fail "cannot write the list $abs/$v_list" ;;
  esac
  init_print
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
  init)
    shift
    init_node "$@"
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
self=$(script_path)

: "${QUIPWAL_HOME:=/var/lib/quipwal}"
: "${QUIPWAL_NODE_DIR:=$QUIPWAL_HOME/node$node}"
: "${QUIPWAL_BIN:=${bindir:+$bindir/}quipwal}"
: "${QUIPWAL_SERVICE_HOST:=quipwall.example.net}"
: "${QUIPWAL_CURL:=curl}"
: "${QUIPWAL_CONNECT_TIMEOUT:=5}"
: "${QUIPWAL_MAX_TIME:=15}"
: "${QUIPWAL_OUTBOX_DAYS:=7}"
: "${QUIPWAL_MAX_LIST_BYTES:=1048576}"
case $QUIPWAL_OUTBOX_DAYS in '' | *[!0-9]* | 0) QUIPWAL_OUTBOX_DAYS=7 ;; esac
case $QUIPWAL_MAX_LIST_BYTES in '' | *[!0-9]* | 0) QUIPWAL_MAX_LIST_BYTES=1048576 ;; esac

# The service: QUIPWAL_SERVICE_URL when set and not empty, else the host's
# endpoint. service_authority is what the sender takes a post for the
# service itself by; a URL that is not valid downloads nothing (the door
# refuses to post, and says so).
url_problem=
service_authority=$QUIPWAL_SERVICE_HOST
if [ -n "${QUIPWAL_SERVICE_URL-}" ]; then
  if valid_service_url "$QUIPWAL_SERVICE_URL"; then
    service_authority=$url_authority
    : "${QUIPWAL_LIST_URL:=$QUIPWAL_SERVICE_URL}"
  else
    shown=$(printf '%s' "$QUIPWAL_SERVICE_URL" | head -c 60)
    [ "${#shown}" -lt "${#QUIPWAL_SERVICE_URL}" ] && shown="$shown..."
    url_problem="QUIPWAL_SERVICE_URL=\"$shown\" is not a valid service URL (http:// or https://, a host with an optional :port, and a path such as /api/quipwall.xml)"
  fi
elif [ -z "${QUIPWAL_LIST_URL-}" ]; then
  QUIPWAL_LIST_URL=http://$QUIPWAL_SERVICE_HOST/api/quipwall.xml
fi
# The door posts to the same service, and the post scripts take the same
# bounds and CA file.
export QUIPWAL_SERVICE_HOST QUIPWAL_CONNECT_TIMEOUT QUIPWAL_MAX_TIME
[ -n "${QUIPWAL_SERVICE_URL-}" ] && export QUIPWAL_SERVICE_URL
[ -n "${QUIPWAL_CA_FILE-}" ] && export QUIPWAL_CA_FILE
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
  sed -n "s|.*https\{0,1\}://\([^/' \"]*\)/.*|\1|p" "$1" 2>/dev/null | head -n 1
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
      # curl's codes for a TLS connection that failed: the service's
      # certificate not verified (60, 51, 83, 90, 91), the CA file or a client
      # certificate not read (77, 58), the handshake (35).
      case $code in
        35 | 51 | 58 | 60 | 77 | 83 | 90 | 91)
          service_failed="no TLS connection could be made to the service"
          host_failed="no TLS connection could be made to that host"
          ;;
        *)
          service_failed="the service could not be reached"
          host_failed="that host could not be reached"
          ;;
      esac
      host=$(post_host "$post")
      if [ -z "$host" ] || [ "$host" = "$service_authority" ]; then
        log "post failed: $service_failed (curl code $code${why:+: $why}); it and the posts after it are kept for the next call"
        return 1
      fi
      log "post $name for $host failed: $host_failed (curl code $code${why:+: $why}); it is kept for the next call"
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
  fail "no quipwal.cfg in $QUIPWAL_NODE_DIR (make the node with: $me init $QUIPWAL_NODE_DIR)"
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
# hang-up ends the download at once instead of after it. Its URL is taken
# as it stands (-g: brackets are an IPv6 host, not a range).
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
if [ -n "$url_problem" ] && [ -n "${QUIPWAL_LIST_URL-}" ]; then
  log "$url_problem: no one-liner can be posted until it is set right"
fi
if [ -n "$url_problem" ] && [ -z "${QUIPWAL_LIST_URL-}" ]; then
  log "$url_problem: no list is downloaded (the old one is kept) and no one-liner can be posted until it is set right"
  rm -f "$tmp"
elif [ -z "$tmp" ]; then
  log "no temporary file for the list download in $QUIPWAL_NODE_DIR (a full disk?); keeping the old list"
else
  fetch_pid=
  trap 'kill $(cat "$tmp.pid" 2>/dev/null) $fetch_pid 2>/dev/null; rm -f "$tmp" "$tmp".*; log "ended by a signal during the download"; exit 1' \
    HUP TERM INT
  {
    "$QUIPWAL_CURL" -sS -g --connect-timeout "$QUIPWAL_CONNECT_TIMEOUT" --max-time "$QUIPWAL_MAX_TIME" \
      --max-filesize "$max" ${compare:+--etag-compare "$etag"} --etag-save "$tmp.etag" \
      ${QUIPWAL_CA_FILE:+--cacert "$QUIPWAL_CA_FILE"} \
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
  # The time to the nanosecond and a process number of fixed width, so that
  # the names sort oldest first also for calls that end in the same second
  # (a plain number would put 10029 before 9662). A date without %N leaves
  # seconds.
  stamp=$(date -u '+%Y%m%dT%H%M%S.%NZ')
  case $stamp in *[!0-9TZ.]* | *.Z) stamp=$(date -u '+%Y%m%dT%H%M%SZ') ;; esac
  kept=$outbox/$stamp-$(printf '%010d' "$$").sh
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

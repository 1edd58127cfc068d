#!/usr/bin/env bash
# Normalising a list file of 100,000 one-liners (about 10 MB, LF line ends)
# against unix2dos on a copy of the same file, and 10 MB against 20 MB to
# show the cost grows linearly. Target: ratio (ours / unix2dos) at most 1.0.
# Also: the time to find the same list already normal (it is only read), and
# the peak memory for a list with one line of 512 MB (a sparse file, so it
# costs no disk to make; the rewrite writes it out), which must stay flat.
set -euo pipefail
build="${QUIPWAL_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
prog="$build/bench_normalize"
[ -x "$prog" ] || { echo "missing $prog (build first)"; exit 1; }
command -v unix2dos >/dev/null || { echo "unix2dos not installed (Debian package dos2unix)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# groups N FILE: a list of N one-liners of about 100 bytes each, LF ends.
groups() {
  awk -v n="$1" 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<oneliners>";
    for (i = 1; i <= n; i++) {
      print "<o>"; printf "<i>%d</i>\n", i; print "<t>Hello from the wall, caller</t>";
      print "<a>Alias</a>"; print "<b>Some BBS</b>"; print "<p>2026-12-01</p>"; print "</o>";
    }
    print "</oneliners>" }' >"$2"
}

now() { date +%s%N; }
# best of 5 runs, in us, of the door's normalising on FILE in place (left as
# it is), each without the record of an earlier check, so the list is read
best_in_place() {
  local best=""
  for _ in 1 2 3 4 5; do
    local t0 t1
    rm -f ".$1-checked"
    t0=$(now); "$prog" "$1" >/dev/null 2>&1; t1=$(now)
    local us=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}
# best of 5 runs, in ms, of "$@" on a fresh copy of $src each time
best() {
  local src="$1"; shift
  local best=""
  for _ in 1 2 3 4 5; do
    cp "$src" run.xml
    sync run.xml 2>/dev/null || true
    local t0 t1
    t0=$(now); "$@" run.xml >/dev/null 2>&1; t1=$(now)
    local ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

groups 100000 list10.xml
groups 200000 list20.xml

# Same output check: both tools make the same bytes (no last line without LF here).
cp list10.xml a.xml; cp list10.xml b.xml
"$prog" a.xml; unix2dos -q b.xml
cmp -s a.xml b.xml && same=yes || same=NO

ours10=$(best list10.xml "$prog")
theirs10=$(best list10.xml unix2dos -q)
ours20=$(best list20.xml "$prog")

# Already normal: the CR LF copy is read once and left alone.
cp a.xml normal.xml
normal_us=$(best_in_place normal.xml)

# One line of 512 MB: peak memory (kB) while it is rewritten.
printf '<?xml version="1.0"?>\n<oneliners>\n<o>\n<i>1</i>\n<t>' >huge.xml
truncate -s +536870912 huge.xml
printf '</t>\n<a>A</a>\n<b>B</b>\n<p>x</p>\n</o>\n</oneliners>\n' >>huge.xml
peak_kb=$(/usr/bin/time -f %M "$prog" huge.xml 2>&1 >/dev/null | tail -1)
rm -f huge.xml

size10=$(stat -c %s list10.xml)
size20=$(stat -c %s list20.xml)
echo "list file: $size10 bytes (100,000 groups), output identical to unix2dos: $same"
awk -v same="$same" -v o="$ours10" -v t="$theirs10" -v o20="$ours20" -v s10="$size10" -v s20="$size20" \
  -v normal="$normal_us" -v peak="$peak_kb" 'BEGIN {
  printf "bench_normalize 10 MB: %.1f ms   unix2dos 10 MB: %.1f ms\n", o / 1000, t / 1000;
  printf "ratio ours/unix2dos: %.2f   (target: <= 1.00)\n", o / t;
  printf "bench_normalize 20 MB: %.1f ms   20 MB / 10 MB time: %.2f (size ratio %.2f; linear ~2)\n",
         o20 / 1000, o20 / o, s20 / s10;
  printf "already normal 10 MB (read, not rewritten): %.1f ms\n", normal / 1000;
  printf "peak memory rewriting a list with one 512 MB line: %d kB\n", peak;
  printf "FIGURE: normalising 10 MB against unix2dos = ratio %.2f (%.1f ms vs %.1f ms), same output: %s [<= 1.00] | already normal 10 MB = %.1f ms [< rewrite] | peak memory, one 512 MB line = %d kB [flat, < 16384]\n",
         o / t, o / 1000, t / 1000, same, normal / 1000, peak }'

#!/usr/bin/env bash
# The pcsyncd step of the demo: the Java-side data service stand-in (SQLite) with three
# contacts, pcsyncd, and two PC sessions through the PC fixture: the contact count and the
# first contact, each checked against what sqlite3 reads from the stand-in's database.
# Runs in a network namespace of its own, in a folder of the demo's platform tree.
#   scripts/demo_pcsyncd.sh BUILD_DIR     (PLATFORM_ROOT must be set)
set -uo pipefail
build=${1:-}
[ -x "$build/pcsync/main/pcsyncd" ] && [ -n "${PLATFORM_ROOT:-}" ] && [ -d "$PLATFORM_ROOT" ] || {
  echo "usage: PLATFORM_ROOT=DIR demo_pcsyncd.sh BUILD_DIR"
  echo "  (DIR: an existing folder the session's files go under; scripts/demo gives its platform tree)"
  exit 2
}
[ "${VEX_DEMO_NS:-}" = 1 ] || exec env VEX_DEMO_NS=1 unshare -n bash "$0" "$@"
ip link set lo up
export PLATFORM_ROOT=$PLATFORM_ROOT/pcsync
export PLATFORM_LOG=$PLATFORM_ROOT/log
mkdir -p "$PLATFORM_ROOT/data"
say() { printf '%s\n' "$*"; }
fail() { say "FAILED: $* (log: $PLATFORM_LOG)"; exit 1; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; }
trap cleanup EXIT
wait_for() {  # FILE PATTERN: the first matching line, at most 10 s
  local fd rc=0
  exec {fd}< <(exec timeout 10 tail -n +1 -F "$1" 2>/dev/null)
  local tail_pid=$!
  grep -q -m1 -- "$2" <&"$fd" || rc=1
  kill "$tail_pid" 2>/dev/null
  exec {fd}<&-
  return $rc
}

db=$PLATFORM_ROOT/phone.db
cat >"$PLATFORM_ROOT/seed.sql" <<'SQL'
INSERT INTO items VALUES ('contact', 1, 'BEGIN:VCARD' || char(13,10) || 'N:Smith;Anna' || char(13,10) || 'TEL:+4930123' || char(13,10) || 'END:VCARD');
INSERT INTO items VALUES ('contact', 2, 'BEGIN:VCARD' || char(13,10) || 'N:Meyer;Ben' || char(13,10) || 'END:VCARD');
INSERT INTO items VALUES ('contact', 3, 'BEGIN:VCARD' || char(13,10) || 'N:Kowalski;Cleo' || char(13,10) || 'END:VCARD');
SQL
"$build/platform/javaservice/pcsync-javaservice" --db "$db" --seed "$PLATFORM_ROOT/seed.sql" \
  >"$PLATFORM_ROOT/javaservice.out" 2>&1 &
pids+=($!)
wait_for "$PLATFORM_ROOT/javaservice.out" "serving 127.0.0.1:1108" ||
  fail "waited 10 s for the data service's 'serving 127.0.0.1:1108' in $PLATFORM_ROOT/javaservice.out"
say "data service stand-in on 127.0.0.1:1108 (SQLite $db)"

PCSYNCD_READY_PAUSE_MS=100 "$build/pcsync/main/pcsyncd" &
pcsyncd=$!; pids+=($pcsyncd)
wait_for "$PLATFORM_LOG" "task Start" || fail "waited 10 s for pcsyncd's 'task Start'"
say "pcsyncd runs (pid $pcsyncd)"

pc="$build/tests/rig/pcsync_rig/pcsync-pc"
out=$("$pc" "$pcsyncd" --get m-obex/contacts/count 01 2>&1) || { say "$out"; fail "count session"; }
sed 's/^/  /' <<<"$out"
# Body: u32 capacity, u32 count (big-endian), in the hex dump's first line.
hexline=$(grep -m1 '^  000000' <<<"$out")
read -r _ b0 b1 b2 b3 b4 b5 b6 b7 _ <<<"$hexline"
count=$((16#$b4$b5$b6$b7))
want=$(sqlite3 "$db" "SELECT count(*) FROM items WHERE kind='contact';")
say "m-obex says $count contacts; the stand-in's database holds $want"
[ "$count" = "$want" ] || fail "count $count, database $want"

out=$("$pc" "$pcsyncd" --get m-obex/contacts/load 01 0000 2>&1) || { say "$out"; fail "load session"; }
sed -n '1,8s/^/  /p' <<<"$out"
# The first record's vCard, from the dump's text column (CR LF shows as "..").
text=$(sed -n 's/^  [0-9a-f]\{6\} .*|\(.*\)|$/\1/p' <<<"$out" | tr -d '\n')
name=$(grep -o '\.\.N:[^.]*' <<<"$text" | sed -n 1p)
name=${name#..}
say "first contact: ${name#N:}"
want=$(sqlite3 "$db" "SELECT data FROM items WHERE kind='contact' ORDER BY idx LIMIT 1;" |
       tr -d '\r' | sed -n 's/^N://p')
[ -n "$want" ] && [ "${name#N:}" = "$want" ] || fail "first contact '${name#N:}', database '$want'"
say "the stand-in's database has the same first contact: $want"

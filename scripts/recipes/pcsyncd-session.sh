#!/usr/bin/env bash
# pcsyncd by hand: a platform tree, the Java-side service stand-in with two contacts,
# pcsyncd, and PC sessions through pcsync-pc and obexftp. It runs in a network namespace
# of its own (port 1108 and the bridge port are then its own) and writes only into its
# temporary platform tree, which it removes at the end (VEX_RECIPE_KEEP=1 keeps it).
set -euo pipefail
[ "${VEX_RECIPE_NS:-}" = 1 ] || exec env VEX_RECIPE_NS=1 unshare -n bash "$0" "$@"
ip link set lo up
cd "$(dirname "$0")/../.."

. scripts/recipes/platform-tree.bash

# The phone's file root with a folder and a file, and two contacts in the data service.
mkdir -p "$PLATFORM_ROOT/data/_OrvaneBnR_/Music"
echo "shopping list" >"$PLATFORM_ROOT/data/_OrvaneBnR_/notes.txt"
cat >"$PLATFORM_ROOT/seed.sql" <<'SQL'
INSERT INTO items VALUES ('contact', 1, 'BEGIN:VCARD' || char(13,10) || 'N:Smith;Anna' || char(13,10) || 'TEL:+4930123' || char(13,10) || 'END:VCARD');
INSERT INTO items VALUES ('contact', 2, 'BEGIN:VCARD' || char(13,10) || 'N:Meyer;Ben' || char(13,10) || 'END:VCARD');
SQL

build/platform/javaservice/pcsync-javaservice --db "$PLATFORM_ROOT/phone.db" \
  --seed "$PLATFORM_ROOT/seed.sql" >"$PLATFORM_ROOT/javaservice.out" 2>&1 &
pids+=($!)
wait_for "$PLATFORM_ROOT/javaservice.out" "serving 127.0.0.1:1108"

PCSYNCD_READY_PAUSE_MS=100 build/pcsync/main/pcsyncd &
pcsyncd=$!
pids+=($pcsyncd)
wait_for "$PLATFORM_LOG" "task Start"   # its signals are blocked: SIGUSR1 may come now

pc=build/tests/rig/pcsync_rig/pcsync-pc
# The contact count (App-Parameters 01: the phone's storage): u32 capacity, u32 count.
$pc "$pcsyncd" --get m-obex/contacts/count 01
# The first batch of contacts (storage 01, counter 0000): u32 id, u32 length, vCard.
$pc "$pcsyncd" --get m-obex/contacts/load 01 0000
# The file root through the m-obex file-system commands.
$pc "$pcsyncd" --ls /

# obexftp through the bridge: m-obex is no folder-browsing service, so -l gets an empty
# listing; connect, put and disconnect work.
$pc "$pcsyncd" --bridge 6500 2>"$PLATFORM_ROOT/bridge.err" &
pids+=($!)
wait_for "$PLATFORM_ROOT/bridge.err" "bridge on 127.0.0.1:6500"
echo "hello" >"$PLATFORM_ROOT/hello.txt"
(cd "$PLATFORM_ROOT" && timeout 30 obexftp -n 127.0.0.1:6500 -U none -S -p hello.txt) || true

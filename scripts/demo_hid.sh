#!/bin/bash
# The HID host through the framework client: vexd A (this phone) on btvirt, the HID node a
# recorder file, driven by vexctl in its network namespace, pairs with and opens a stack
# shell B that plays a keyboard (its Device Identification and HID records, raw channels on
# PSMs 0x11 and 0x13); B types shift+a and releases it; the key reports A got are printed
# from the recorder.
#   demo_hid.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin hid "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl

A=$WORK/A
"$RIG" tree $A
printf 1 >$A/dev/__properties__/service.zelk.bt.activation
# The HID host (module 23) is off by default.
printf '0x058401E2 0x00000040' >$A/dev/__properties__/service.zelk.bt.module_mask
: >$A/dev/bthid
BA=$("$RIG" bridge "$SOCK" $A/dev/ttyBT) || { echo "FAIL: socat bridge A"; exit 1; }
KILL+=("$BA")
# B: the keyboard, a stack shell.
demo_stack_shell $WORK/B

need ready 60
say reset; need "device up" 60
ADDR_B=$(field addr "$LINE")
need "reset done" 60
say "name VexKeys"; need name
say "sdpdi 046D 0002 C52B 0111 1 - VexKeys -"; need sdpdi
say "sdpattr new"; need "sdpattr handle"
H=$(field handle "$LINE")
# The keyboard's record: input report 1 (modifiers, a reserved byte, six keys).
DSC=05010906A1018501050719E029E71500250175019508810295017508810195067508150025650507190029658100C0
while read -r ID T V; do
  say "sdpattr $H $ID $T $V"; need "sdpattr add"
  [ "$(field ok "$LINE")" = 1 ] || { echo "FAIL: B refused attribute $ID: $LINE"; exit 1; }
done <<EOR
0001 6 191124
0004 6 35061901000900113503190011
0100 4 5665784B657973
0200 1 0100
0202 1 40
0203 1 21
0204 5 01
0206 6 35330822252F$DSC
020D 5 01
EOR
for d in term orig; do
  say "seclevel $d hid11 50 0 11 0 0"; need seclevel
  say "seclevel $d hid13 51 0 13 0 0"; need seclevel
done
say "rawpsm mtu 640"; need "rawpsm mtu"
say "rawpsm on 11"; need "rawpsm on"
say "rawpsm on 13"; need "rawpsm on"
say "connectable 1"; need connectable
say "sync"; need "sync done"
echo "B: a keyboard (vendor 0x046D product 0xC52B, a 47-byte report descriptor), addr=$ADDR_B"

"$RIG" vexd $A $A/dev/ttyBT -hb 921600 >$A/out 2>$A/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-log $A/log "btapp_hh_init: result = 0" 60 ||
  { echo "FAIL: vexd A: waited 60 s for \"btapp_hh_init: result = 0\"; log: $A/log"; exit 1; }
ctl() { nsenter -t $VP -n "$VEXCTL" -t 40000 "$@"; }

ctl framework ssp=accept attach DTUN hid enable wait 0x11E3 hid connect $ADDR_B wait 0x11E8 unregister DTUN \
  >$WORK/open.out 2>&1 &
OPEN=$!
for i in 1 2; do
  need "rawpsm open"
  [ "$(field psm "$LINE")" = 0x0011 ] && CTRL=$(field cid "$LINE") || INTR=$(field cid "$LINE")
done
need "rawpsm rx"
echo "B was asked: $LINE (SET_IDLE 0)"
say "rawpsm send $CTRL 00"; need "rawpsm sent"
wait $OPEN || { echo "FAIL: waited for HID_INFO_EVT after the open: $(cat $WORK/open.out)"; exit 1; }
grep "^SIG AUTH_COMP\|^EVT HH" $WORK/open.out | sed 's/^/A: /'
grep -q "^EVT HH OPEN addr=.* status=0x0000" $WORK/open.out ||
  { echo "FAIL: waited for EVT HH OPEN status=0x0000; got: $(cat $WORK/open.out)"; exit 1; }

say "rawpsm send $INTR A1 010200040000000000"; need "rawpsm sent"
say "rawpsm send $INTR A1 010000000000000000"; need "rawpsm sent"
# The release follows the press on the same channel: its line ends the wait.
"$RIG" wait-log $A/dev/bthid "write 010000000000000000" 20 >/dev/null || true
echo "A's HID node (the recorder):"
sed 's/^/   /' $A/dev/bthid
rc=0
grep -qx "write 010200040000000000" $A/dev/bthid || { echo "FAIL: waited 20 s for the key press report in $A/dev/bthid"; rc=1; }
grep -qx "write 010000000000000000" $A/dev/bthid || { echo "FAIL: waited 20 s for the key release report in $A/dev/bthid"; rc=1; }
[ $rc = 0 ] && echo "A got the key reports: shift+a pressed (modifiers 0x02, key 0x04), then released"
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit $rc

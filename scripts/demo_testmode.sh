#!/bin/bash
# Test mode through the framework socket: vexd on a btvirt controller with its modules on,
# vexctl attached to TEST in vexd's network namespace. A btsnoop capture is started, test
# mode enabled, a transmitter test asked for (btvirt refuses the vendor command: status 1),
# the capture ended; tshark counts its records.
#   demo_testmode.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin testmode "${1:-}" socat unshare nsenter tshark
R=$WORK/root
"$RIG" tree $R
printf 1 >$R/dev/__properties__/service.zelk.bt.activation
mkdir -p $R/mnt/sdcard
S=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge"; exit 1; }
KILL+=("$S")
"$RIG" vexd $R $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-prop $R service.zelk.bt.srv_active 1 ||
  { echo "FAIL: waited 20 s for service.zelk.bt.srv_active \"1\"; log: $R/log"; exit 1; }
"$RIG" wait-log $R/log "Starting BTA sub modules" 30 ||
  { echo "FAIL: waited 30 s for 'Starting BTA sub modules'; log: $R/log"; exit 1; }
echo "vexd up, modules on; vexctl attaches to TEST"

TX="31 00 00 00 00 01 02 03 04 05 06 00 00 00 00 01 00 00 09 00 00 39 03"
OUT=$(nsenter -t $VP -n "$BUILD/tools/vexctl/vexctl" -t 20000 attach TEST \
  send 0x1165 01 00 00 00 wait 0x11ED 1 send 0x1163 01 00 00 00 wait 0x11EB 1 \
  send 0x1167 $TX wait 0x11EF 1 send 0x1165 00 00 00 00 wait 0x11ED 1 2>&1) || { echo "FAIL: vexctl: $OUT"; exit 1; }
echo "$OUT" | sed -n 's/^RX MSG \(.*\)/reply \1/p'
rc=0
echo "$OUT" | grep -q "(0x11ef) sub TEST len 10: 31 00 00 00 01 00 00 00" || { echo "FAIL: no refused tx test reply"; rc=1; }
F=$(ls $R/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$F" ] || { echo "FAIL: no capture file"; exit 1; }
N=$(tshark -r "$F" -T fields -e frame.number 2>/dev/null | wc -l)
echo "capture $(basename "$F"): $N records"
[ "$N" -ge 2 ] || { echo "FAIL: the capture holds $N records"; rc=1; }
kill -TERM $VP; wait $VP; st=$?
[ $st = 0 ] || { echo "FAIL: vexd exit status $st"; rc=1; }
exit $rc

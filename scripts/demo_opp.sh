#!/bin/bash
# Object push through the framework client: two vexd daemons (this phone A and a peer
# phone B) on btvirt's virtual controllers, each in its own network namespace, driven by
# vexctl in that namespace. A enables its object push client and pushes a photo to B; B's
# framework is asked (OPS_ACCESS_REQUEST) and grants it; the file B stored equals A's.
#   demo_opp.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin opp "${1:-}" socat unshare nsenter cmp
VEXCTL=$BUILD/tools/vexctl/vexctl
EXCHANGE=/data/data/com.zelkor.bt.app.opp
demo_two_vexd
for s in A B; do
  "$RIG" wait-log $WORK/$s/log "OPS Supported Formats = 0x7f" 30 ||
    { echo "FAIL: vexd $s: waited 30 s for the object push server's start (\"OPS Supported Formats\"); log: $WORK/$s/log"; exit 1; }
done

ctl() { local s=$1; shift; nsenter -t ${VP[$s]} -n "$VEXCTL" -t 40000 "$@"; }
field() { sed -n "s/^$1 .*\\b$2=\\([^ ]*\\).*/\\1/p" | head -n1; }

OUT=$(ctl B local-info wait LOCAL_INFO mode 2 unregister DTUN) || { echo "FAIL: B: no LOCAL_INFO: $OUT"; exit 1; }
ADDR_B=$(field 'SIG LOCAL_INFO' addr <<<"$OUT")
[ -n "$ADDR_B" ] || { echo "FAIL: B: LOCAL_INFO without an address"; exit 1; }
echo "B on and visible: addr=$ADDR_B, mode 2"

mkdir -p $WORK/A/sdcard/DCIM
head -c 40000 /dev/urandom >$WORK/A/sdcard/DCIM/photo.jpg
OUT=$(ctl A opc-enable wait OPC_ENABLE unregister DTUN) || { echo "FAIL: A: waited for OPC_ENABLE: $OUT"; exit 1; }
echo "A: object push client enabled (SIG OPC_ENABLE)"

# B's framework answers the pairing confirmation, the authorization and the push's access
# request as a person tapping "accept" would.
ctl B attach DTUN framework ssp=accept authorize=accept ops=accept wait OPS_OBJECT_RECEIVED >$WORK/B.out 2>&1 &
BG=$!
"$RIG" wait-log $WORK/B.out "REGISTER DTUN status 0" 30 ||
  { echo "FAIL: waited 30 s for B's framework client's 'REGISTER DTUN status 0'; its output: $WORK/B.out, vexd's log: $WORK/B/log"; exit 1; }
OUT=$(ctl A framework ssp=accept opc-push $ADDR_B /sdcard/DCIM/photo.jpg wait OPC_OBJECT_PUSHED)
RA=$?
wait $BG; RB=$?
grep '^SIG OPS_ACCESS_REQUEST' $WORK/B.out | sed 's/^/B: /'
grep '^SIG OPS_OBJECT_RECEIVED' $WORK/B.out | sed 's/^/B: /'
grep '^SIG OPC_OBJECT_PUSHED' <<<"$OUT" | sed 's/^/A: /'
[ $RA = 0 ] && [ $RB = 0 ] ||
  { echo "FAIL: waited for OPC_OBJECT_PUSHED status 0 on A and OPS_OBJECT_RECEIVED on B: $OUT"; cat $WORK/B.out; exit 1; }
cmp $WORK/A/sdcard/DCIM/photo.jpg $WORK/B$EXCHANGE/photo.jpg ||
  { echo "FAIL: B's $EXCHANGE/photo.jpg differs from A's /sdcard/DCIM/photo.jpg"; exit 1; }
echo "B's $EXCHANGE/photo.jpg equals A's /sdcard/DCIM/photo.jpg ($(stat -c %s $WORK/B$EXCHANGE/photo.jpg) bytes)"
for s in A B; do kill -TERM ${VP[$s]}; wait ${VP[$s]} || { echo "FAIL: vexd $s exit status"; exit 1; }; done
exit 0

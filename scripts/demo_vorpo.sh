#!/bin/bash
# Picture push through the framework client: two vexd daemons (phones A and B) on btvirt's
# virtual controllers, each in its own network namespace, each driven by a vexctl shell in
# that namespace. Both start the picture-push exchange, find each other, A sends a picture;
# B's exchange folder then holds a file equal to A's.
#   demo_vorpo.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin vorpo "${1:-}" socat unshare nsenter cmp mkfifo
VEXCTL=$BUILD/tools/vexctl/vexctl
# The application layer's debug lines: the step waits on B's inquiry response naming the
# exchange before A searches (an inquiry reports each phone once).
DEMO_PROPS=(service.zelk.bt.TRC_BTAPP=5)
demo_two_vexd

# Each phone's framework: a vexctl shell reading a fifo, its output in $WORK/S.out.
for s in A B; do
  mkfifo $WORK/$s.in
  nsenter -t ${VP[$s]} -n "$VEXCTL" -t 40000 shell <$WORK/$s.in >$WORK/$s.out 2>&1 &
  KILL+=($!)
done
exec 7>$WORK/A.in 8>$WORK/B.in
say() { if [ $1 = A ]; then echo "$2" >&7; else echo "$2" >&8; fi; }
need() {  # need S TEXT SECS WHAT
  "$RIG" wait-log $WORK/$1.out "$2" $3 ||
    { echo "FAIL: $1: waited $3 s for $4 (\"$2\"); its output: $WORK/$1.out, vexd's log: $WORK/$1/log"; exit 1; }
}
for s in A B; do
  need $s "REGISTER DTUN status 0" 30 "its framework client's attach"
  say $s "framework ssp=accept authorize=accept ops=accept"
done

mkdir -p $WORK/A/sdcard/DCIM
head -c 200000 /dev/urandom >$WORK/A/sdcard/DCIM/pic.jpg
say B "vorpo enable"
need B "VORPO SEARCH_STARTED_EVT" 30 "B's search"
"$RIG" wait-log $WORK/B/log "BTA is generating EIR" 30 ||
  { echo "FAIL: B: waited 30 s for its inquiry response (\"BTA is generating EIR\"); log: $WORK/B/log"; exit 1; }
say A "vorpo enable"
if ! "$RIG" wait-log $WORK/A.out "VORPO CONNECTED_EVT" 40; then
  # Both phones' object push clients connect at once once the exchange's hash is through;
  # on a loaded machine that crossing can leave one client unconnected. A person presses
  # "swap" again: both end the exchange and start it once more.
  echo "A and B did not connect on the first try; both start the exchange again"
  say A "vorpo disable"
  say B "vorpo disable"
  need A "VORPO FINISHED_EVT" 30 "A's exchange end"
  need B "VORPO FINISHED_EVT" 30 "B's exchange end"
  n=$(grep -c "BTA is generating EIR" $WORK/B/log)
  say B "vorpo enable"
  # B's answer to inquiries carries the exchange again before A looks (btvirt answers at once).
  for _ in $(seq 300); do
    [ "$(grep -c "BTA is generating EIR" $WORK/B/log)" -gt "$n" ] && break
    sleep 0.1
  done
  say A "vorpo enable"
  need A "VORPO CONNECTED_EVT" 40 "A's exchange to find and connect B"
fi
grep -m1 '^VORPO CONNECTED_EVT' $WORK/A.out | sed 's/^/A: /'
say A "vorpo send /sdcard/DCIM/pic.jpg"
need A "VORPO TXRX_STATUS_EVT kind=2" 40 "A's object-sent status"
need B "VORPO TXRX_STATUS_EVT kind=3" 40 "B's object-received status"
SENT=$(grep -m1 '^VORPO TXRX_STATUS_EVT kind=2' $WORK/A.out)
GOT=$(grep -m1 '^VORPO TXRX_STATUS_EVT kind=3' $WORK/B.out)
echo "A: $SENT (sent /sdcard/DCIM/pic.jpg)"
echo "B: $GOT"
case "$SENT" in *status=0*) ;; *) echo "FAIL: A's send failed: $SENT"; exit 1 ;; esac
P=${GOT##*path=}
[ -n "$P" ] && [ -f "$WORK/B$P" ] || { echo "FAIL: B's status names no received file: $GOT"; exit 1; }
cmp $WORK/A/sdcard/DCIM/pic.jpg "$WORK/B$P" ||
  { echo "FAIL: B's $P differs from A's /sdcard/DCIM/pic.jpg"; exit 1; }
echo "A's /sdcard/DCIM/pic.jpg and B's $P are equal ($(stat -c %s "$WORK/B$P") bytes)"
say B "vorpo disable"
need B "VORPO FINISHED_EVT" 30 "B's exchange end"
for s in A B; do say $s quit; done
exec 7>&- 8>&-
for s in A B; do kill -TERM ${VP[$s]}; wait ${VP[$s]} || { echo "FAIL: vexd $s exit status"; exit 1; }; done
exit 0

#!/bin/bash
# A file pushed over an RFCOMM socket through the framework client: two vexd daemons (A and
# B) on btvirt's virtual controllers, each in its own network namespace, driven by vexctl in
# that namespace. A binds a socket to a data port, listens on RFCOMM channel 5 with
# authentication and encryption and publishes it by SDP; B finds the channel, connects
# (both frameworks accept the pairing), A accepts, and A's file goes over the data channels;
# the file B received equals A's.
#   demo_bts.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin bts "${1:-}" socat unshare nsenter cmp base64
VEXCTL=$BUILD/tools/vexctl/vexctl
demo_two_vexd

ctl() { local s=$1; shift; nsenter -t ${VP[$s]} -n "$VEXCTL" -t 40000 "$@"; }
field() { sed -n "s/^$1 .*\\b$2=\\([^ ]*\\).*/\\1/p" | head -n1; }
for s in A B; do
  OUT=$(ctl $s local-info wait LOCAL_INFO mode 2 unregister DTUN) || { echo "FAIL: $s: no LOCAL_INFO: $OUT"; exit 1; }
  declare "ADDR_$s=$(field 'SIG LOCAL_INFO' addr <<<"$OUT")"
done
echo "A at $ADDR_A and B at $ADDR_B, both connectable"

# Each framework is one vexctl shell holding DTUN and BTS, fed and read through two fifos.
for s in A B; do
  mkfifo $WORK/$s.to $WORK/$s.from
  ctl $s shell <$WORK/$s.to >$WORK/$s.from 2>$WORK/$s.shell.err &
  KILL+=("$!")
done
exec 3>$WORK/A.to 4<$WORK/A.from 5>$WORK/B.to 6<$WORK/B.from
LINE=
# expect SIDE PREFIX: the next line of SIDE's shell starting with PREFIX (40 s at most).
expect() {
  local fd=4
  [ "$1" = B ] && fd=6
  while IFS= read -r -t 40 -u $fd LINE; do
    echo "$LINE" >>$WORK/$1.shell.out
    [[ "$LINE" == "$2"* ]] && return 0
  done
  echo "FAIL: $1: waited 40 s for a line '$2' from its vexctl shell; its output: $WORK/$1.shell.out, vexd's log: $WORK/$1/log"
  exit 1
}
say() { if [ "$1" = A ]; then echo "$2" >&3; else echo "$2" >&5; fi; }
for s in A B; do expect $s "REGISTER DTUN status 0"; say $s "framework ssp=accept pin=4672"; done

say A "bts-bind 5 77"
expect A "BTS BIND_RSP"
PORT=$(field 'BTS BIND_RSP' port <<<"$LINE")
[ "$(field 'BTS BIND_RSP' status <<<"$LINE")" = 0 ] || { echo "FAIL: A: $LINE"; exit 1; }
echo "A: $LINE"
# The file: text whose last line is unique, so that the receiving side's output shows its end.
base64 -w 76 </dev/urandom | head -n 3000 >$WORK/push.txt
echo "END OF PUSH $RANDOM$RANDOM" >>$WORK/push.txt
ctl A data-listen $PORT <$WORK/push.txt >/dev/null 2>$WORK/A.data.err &
KILL+=("$!")
"$RIG" wait-log $WORK/A.data.err "LISTENING" 30 || { echo "FAIL: A: waited 30 s for data-listen's LISTENING line"; exit 1; }
say A "bts-listen 5 1 1 0 77 $PORT"
expect A "BTS LISTEN_RSP"
echo "A: $LINE"
say A "add-sdp 5 0x10001 00001101-0000-1000-8000-00805f9b34fb SerialPort"
expect A "SIG SDP_REC_HANDLE"
echo "A: $LINE"

say B "service-channel $ADDR_A 0x1101"
expect B "SIG RMT_SERVICE_CHANNEL"
echo "B: $LINE"
SCN=$(field 'SIG RMT_SERVICE_CHANNEL' channel <<<"$LINE")
[ -n "$SCN" ] || { echo "FAIL: B: no channel in $LINE"; exit 1; }
say B "bts-connect $SCN $ADDR_A 1 1 0 88"
expect A "BTS CON_IND"
echo "A: $LINE"
say A "bts-accept $(field 'BTS CON_IND' handle <<<"$LINE")"
expect B "BTS CON_RSP"
echo "B: $LINE"
[ "$(field 'BTS CON_RSP' status <<<"$LINE")" = 0 ] || { echo "FAIL: B: the connection failed: $LINE"; exit 1; }
# B's side stays open for reading until the whole file came.
tail -f /dev/null | ctl B data-connect "$(field 'BTS CON_RSP' port <<<"$LINE")" >$WORK/received.txt 2>$WORK/B.data.err &
KILL+=("$!")
"$RIG" wait-log $WORK/received.txt "$(tail -n1 $WORK/push.txt)" 60 ||
  { echo "FAIL: waited 60 s for the file's last line in what B received ($WORK/received.txt, $(stat -c %s $WORK/received.txt) bytes)"; exit 1; }
cmp $WORK/push.txt $WORK/received.txt || { echo "FAIL: what B received differs from A's file"; exit 1; }
echo "B received A's file whole over the RFCOMM socket: $(stat -c %s $WORK/received.txt) bytes, cmp-equal"
say B "bts-close $SCN 88"
expect B "BTS CLOSE_CFM"
echo "B: $LINE"
for s in A B; do kill -TERM ${VP[$s]}; wait ${VP[$s]} || { echo "FAIL: vexd $s exit status"; exit 1; }; done
exit 0

#!/bin/bash
# Device management through the framework client: two vexd daemons (this phone A and a
# peer phone B) on btvirt's virtual controllers, each in its own network namespace, driven
# by vexctl in that namespace. Both come on (LOCAL_INFO), B becomes visible, A finds B
# (address, class, RSSI, name) and bonds with it (AUTH_COMP 0 on both,
# the two key files hold the same key; the key is compared, never shown).
#   demo_dm.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin dm "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl
demo_two_vexd

# vexctl SIDE ARGS...: vexctl in that daemon's network namespace; every wait is bounded.
# A session that others follow on the same daemon ends with "unregister DTUN": the server
# frees the single client slot before it answers, so the next session never finds it busy.
ctl() { local s=$1; shift; nsenter -t ${VP[$s]} -n "$VEXCTL" -t 40000 "$@"; }
field() { sed -n "s/^$1 .*\\b$2=\\([^ ]*\\).*/\\1/p" | head -n1; }

declare -A ADDR
for s in A B; do
  OUT=$(ctl $s local-info wait LOCAL_INFO unregister DTUN) || { echo "FAIL: $s: no LOCAL_INFO: $OUT"; exit 1; }
  ADDR[$s]=$(field 'SIG LOCAL_INFO' addr <<<"$OUT")
  [ -n "${ADDR[$s]}" ] || { echo "FAIL: $s: LOCAL_INFO without an address"; exit 1; }
  echo "$s on: LOCAL_INFO addr=${ADDR[$s]}"
done

ctl B name peer-phone mode 2 unregister DTUN >/dev/null || { echo "FAIL: B: name and mode"; exit 1; }
echo "B visible: name peer-phone, mode 2 (discoverable, connectable)"

OUT=$(ctl A discover wait DEVICE_FOUND addr=${ADDR[B]} wait RMT_NAME addr=${ADDR[B]} wait DISCOVERY_COMPLETE) ||
  { echo "FAIL: A's inquiry: $OUT"; exit 1; }
CLS=$(field "SIG DEVICE_FOUND addr=${ADDR[B]}" class <<<"$OUT")
RSSI=$(field "SIG DEVICE_FOUND addr=${ADDR[B]}" rssi <<<"$OUT")
NAME=$(sed -n "s/^SIG RMT_NAME addr=${ADDR[B]} name=//p" <<<"$OUT" | head -n1)
echo "A found B: addr=${ADDR[B]} class=$CLS rssi=$RSSI name=$NAME"
[ "$NAME" = '"peer-phone"' ] || { echo "FAIL: B's name reads $NAME"; exit 1; }

# Both answer a PIN request or a confirmation as their framework would (the same PIN on
# both sides; vexctl never prints it); A bonds.
PIN=7319
ctl B attach DTUN framework pin=$PIN ssp=accept keys $WORK/B.keys wait AUTH_COMP >$WORK/B.out 2>&1 &
BG=$!
"$RIG" wait-log $WORK/B.out "REGISTER DTUN status 0" 30 ||
  { echo "FAIL: waited 30 s for B's framework client's 'REGISTER DTUN status 0'; its output: $WORK/B.out, vexd's log: $WORK/B/log"; exit 1; }
OUT=$(ctl A framework pin=$PIN ssp=accept keys $WORK/A.keys bond ${ADDR[B]} ${CLS:-0x5a020c} wait AUTH_COMP)
RA=$?
wait $BG; RB=$?
ST_A=$(field 'SIG AUTH_COMP' status <<<"$OUT")
ST_B=$(field 'SIG AUTH_COMP' status <$WORK/B.out)
echo "A bonded with B: AUTH_COMP status $ST_A on A, $ST_B on B"
[ $RA = 0 ] && [ $RB = 0 ] && [ "$ST_A" = 0 ] && [ "$ST_B" = 0 ] || { echo "FAIL: bonding: $OUT"; cat $WORK/B.out; exit 1; }
KA=$(awk -v p=${ADDR[B]} '$1 == p {print $2}' $WORK/A.keys)
KB=$(awk -v p=${ADDR[A]} '$1 == p {print $2}' $WORK/B.keys)
[ ${#KA} = 32 ] && [ "$KA" = "$KB" ] || { echo "FAIL: the key files hold different keys"; exit 1; }
echo "the link keys in A's and B's key files (mode $(stat -c %a $WORK/A.keys)) are equal (not shown)"
for s in A B; do kill -TERM ${VP[$s]}; wait ${VP[$s]} || { echo "FAIL: vexd $s exit status"; exit 1; }; done
exit 0

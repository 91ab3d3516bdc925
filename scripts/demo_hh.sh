#!/bin/bash
# The FM receiver glue through the framework socket: vexd on the fake controller's FM chip
# model (three stations, one sending its programme service name from the test RDS encoder), vexctl in vexd's
# network namespace switches the receiver and RDS on, tunes and prints what it received.
#   demo_hh.sh BUILD_DIR
set -u
[ -n "${1:-}" ] && [ -x "$1/tests/rig/vex-rig" ] ||
  { echo "usage: $(basename "$0") BUILD_DIR (a build tree with tests/rig/vex-rig)"; exit 2; }
BUILD=$(cd "$1" && pwd)
unset PLATFORM_ROOT PLATFORM_LOG
RIG=$BUILD/tests/rig/vex-rig
for t in unshare nsenter python3; do command -v $t >/dev/null || { echo "FAIL: $t missing"; exit 1; }; done
WORK=$(mktemp -d /tmp/vex-hh.XXXXXX) || { echo "FAIL: mktemp"; exit 1; }
KILL=()
end() {
  local rc=$?
  [ ${#KILL[@]} -gt 0 ] && kill "${KILL[@]}" 2>/dev/null
  [ $rc = 0 ] && rm -rf "$WORK"
}
trap end EXIT
R=$WORK/root
"$RIG" tree $R
printf 1 >$R/dev/__properties__/service.zelk.bt.activation
# 98.00 MHz sends group 0A (PI D301, the name "VEX FM"), made by the test encoder.
ENC=$(cd "$(dirname "$0")/.." && pwd)/tests/rig/rds_encoder/rds_encoder.py
BLOCKS=$(python3 "$ENC" '{"pi": "D301", "pty": 10, "ps": "VEX FM", "seq": ["0A", "0A", "0A"]}' | tr '\n' ' ') ||
  { echo "FAIL: the RDS encoder"; exit 1; }
printf '88.10 70 25 0 1 C201\n98.00 60 12 3 0 D301 %s\n107.90 50 30 -2 1 E401\n' "$BLOCKS" >$WORK/band
coproc FC { exec "$BUILD/tests/rig/fake_controller/fake-controller" --fm-band $WORK/band --fm-chip 410B --fm-rds-per-read 40; }
KILL+=("$FC_PID")
TTY=""
read -r -t 10 W TTY <&"${FC[0]}" || true
[ "${W:-}" = tty ] && [ -n "$TTY" ] || { echo "FAIL: waited 10 s for the fake controller's tty line"; exit 1; }
"$RIG" vexd $R "$TTY" >$R/out 2>$R/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-log $R/log "btapp_fm_init: result = 0" 30 ||
  { echo "FAIL: waited 30 s for 'btapp_fm_init: result = 0'; log: $R/log"; exit 1; }
echo "vexd up on the FM chip model; vexctl drives subsystem FM"
OUT=$(nsenter -t $VP -n "$BUILD/tools/vexctl/vexctl" -t 30000 fm on wait 0x110A fm rds on wait 0x1110 \
  fm tune 98.0 wait 0x110C wait 0x1112 2>&1) || { echo "FAIL: vexctl (waited for ENABLE, RDS_MODE, TUNE, RDS): $OUT"; exit 1; }
echo "$OUT" | grep '^EVT FM'
rc=0
echo "$OUT" | grep -q '^EVT FM TUNE status=0 .*freq=98.00' || { echo "FAIL: no tune to 98.00"; rc=1; }
echo "$OUT" | grep -q '^EVT FM RDS .*type=PS' || { echo "FAIL: no programme service name"; rc=1; }
kill -TERM $VP; wait $VP; st=$?
[ $st = 0 ] || { echo "FAIL: vexd exit status $st"; rc=1; }
exit $rc

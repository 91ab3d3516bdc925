#!/bin/bash
# Brings vexd up on btvirt's virtual controllers: N daemons (default 1), each in its own
# network namespace with its own platform tree, all started through the process rig
# (vex-rig). btvirt alone runs in a private mount namespace with a tmpfs on /tmp for its
# fixed socket path, reached through /proc/PID/root. Each daemon must set srv_active "1"
# without any reset-sequence time-out, end on SIGTERM with status 0 without waiting for the
# shutdown, and leave vexd, vexd_pid and srv_active at "0". Bluetooth is switched on and off
# through the application layer's hardware manager: its lines come in order around both.
#   btvirt_bringup.sh BUILD_DIR [N] [KEEP_DIR]
# A failure names what was waited for and the log, and keeps the work folder.
set -u
[ $# -ge 1 ] && [ -x "$1/tests/rig/vex-rig" ] ||
  { echo "usage: btvirt_bringup.sh BUILD_DIR [N] [KEEP_DIR] (BUILD_DIR: a build tree with tests/rig/vex-rig)"; exit 2; }
BUILD=$(cd "$1" && pwd)
N=${2:-1}
KEEP=${3:-}
RIG=$BUILD/tests/rig/vex-rig
# Each daemon logs into its own tree, whatever the caller's environment says.
unset PLATFORM_ROOT PLATFORM_LOG
for t in btvirt socat unshare; do command -v $t >/dev/null || { echo "FAIL: $t missing"; exit 1; }; done
WORK=$(mktemp -d /tmp/vex-bringup.XXXXXX) || { echo "FAIL: mktemp"; exit 1; }
KILL=()
cleanup() {
  local rc=$?
  [ ${#KILL[@]} -gt 0 ] && kill "${KILL[@]}" 2>/dev/null
  [ $rc = 0 ] && rm -rf "$WORK"
}
trap cleanup EXIT

read -r BTVIRT SOCK < <("$RIG" btvirt) || true
[ -n "${SOCK:-}" ] || { echo "FAIL: btvirt gave no socket"; exit 1; }
KILL+=("$BTVIRT")

declare -a VPIDS
for i in $(seq $N); do
  R=$WORK/root$i
  "$RIG" tree $R
  # Application-layer debug lines: the hardware manager's steps are checked below.
  printf 5 >$R/dev/__properties__/service.zelk.bt.TRC_BTAPP
  S=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge $i"; exit 1; }
  KILL+=("$S")
  "$RIG" vexd $R $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
  VPIDS[$i]=$!
  KILL+=("${VPIDS[$i]}")
done

prop() { cat "$WORK/root$1/dev/__properties__/$2" 2>/dev/null; }
rc=0
for i in $(seq $N); do
  if "$RIG" wait-prop $WORK/root$i service.zelk.bt.srv_active 1; then
    echo "vexd $i: srv_active 1"
  else
    echo "FAIL: vexd $i: waited 20 s for service.zelk.bt.srv_active \"1\" (reads '$(prop $i service.zelk.bt.srv_active)'); log: $WORK/root$i/log"
    exit 1
  fi
done
# The vendor reads that follow device up can still be on the wire when srv_active reads 1:
# wait for the lines checked below (bounded) before the daemon is stopped.
WANT=("Error reading SCO PCM param" "Error reading VERBOSE_CFG_VER_INFO" "btapp_hciutils_init")
for i in $(seq $N); do
  for want in "${WANT[@]}"; do
    "$RIG" wait-log $WORK/root$i/log "$want" 30 ||
      { echo "FAIL: vexd $i: waited 30 s for '$want'; log: $WORK/root$i/log"; exit 1; }
  done
done
for i in $(seq $N); do
  kill -TERM ${VPIDS[$i]}
  wait ${VPIDS[$i]}; st=$?
  L=$WORK/root$i/log
  [ $st = 0 ] || { echo "FAIL: vexd $i exit status $st"; rc=1; }
  for p in service.zelk.bt.vexd service.zelk.bt.vexd_pid service.zelk.bt.srv_active; do
    [ "$(prop $i $p)" = 0 ] || { echo "FAIL: vexd $i: $p reads '$(prop $i $p)'"; rc=1; }
  done
  for bad in "bBtaDisabled is FALSE" "btm_dev_timeout" "Unsupported baud rate"; do
    grep -q "$bad" $L && { echo "FAIL: vexd $i logged '$bad'"; rc=1; }
  done
  # The vendor replies were refused and traced, and the bring-up went on to the end.
  for want in "${WANT[@]}"; do
    grep -q "$want" $L || { echo "FAIL: vexd $i: no '$want'"; rc=1; }
  done
  # First line number of a text in the log (0: absent).
  at() { grep -n -F -m1 -- "$1" $L | cut -d: -f1 || true; }
  prev=0
  for want in "bta_sys_hw_api_enable for 1" "bta_sys_hw_evt_enabled for 1" \
      " bta_sys_hw_evt_stack_enabled!notify the callers" "btapp_hciutils_init" \
      "ZOR_APPL_SHUTDOWN_EVT" "bta_sys_hw_api_disable 0x1, active modules: 0x2" \
      "bta_sys_hw_evt_disabled - module 0x1"; do
    n=$(at "$want"); n=${n:-0}
    if [ "$n" = 0 ] || [ "$n" -le "$prev" ]; then
      echo "FAIL: vexd $i: '$want' missing or out of order (line ${n}, after line $prev)"; rc=1
    else prev=$n; fi
  done
  echo "vexd $i: ended with status $st"
done
[ $rc != 0 ] && echo "the logs are kept: $WORK/root*/log"
[ -n "$KEEP" ] && for i in $(seq $N); do cp "$WORK/root$i/log" "$KEEP/vexd$i.log"; done
exit $rc

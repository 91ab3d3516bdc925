#!/bin/bash
# Brings vexd up on btvirt's virtual controllers: N daemons (default 1), each in its own
# network namespace with its own platform tree, all in one private mount namespace with
# a tmpfs on /tmp for btvirt's socket. Each daemon must set srv_active "1" without any
# reset-sequence time-out, end on SIGTERM with status 0 without waiting for the shutdown,
# and leave vexd, vexd_pid and srv_active at "0".
#   btvirt_bringup.sh BUILD_DIR [N] [KEEP_DIR]
set -u
BUILD=$1
N=${2:-1}
KEEP=${3:-}
if [ -z "${VEX_BRINGUP_INNER:-}" ]; then
  export VEX_BRINGUP_INNER=1
  exec unshare -m --propagation private "$0" "$@"
fi
mount -t tmpfs tmpfs /tmp || { echo "FAIL: tmpfs on /tmp"; exit 1; }
for t in btvirt socat unshare; do command -v $t >/dev/null || { echo "FAIL: $t missing"; exit 1; }; done

btvirt -s >/tmp/btvirt.log 2>&1 &
BTVIRT=$!
for _ in $(seq 50); do [ -S /tmp/bt-server-bredr ] && break; sleep 0.1; done
[ -S /tmp/bt-server-bredr ] || { echo "FAIL: btvirt gave no socket"; exit 1; }

declare -a VPIDS SOCATS
for i in $(seq $N); do
  R=/tmp/root$i
  mkdir -p $R/dev/__properties__ $R/sys/power $R/system/bin
  : >$R/sys/power/wake_lock; : >$R/sys/power/wake_unlock; : >$R/dev/bthid
  socat PTY,link=$R/dev/ttyBT,raw,echo=0 UNIX-CONNECT:/tmp/bt-server-bredr >/dev/null 2>&1 &
  SOCATS[$i]=$!
  for _ in $(seq 50); do [ -e $R/dev/ttyBT ] && break; sleep 0.1; done
  PLATFORM_ROOT=$R PLATFORM_LOG=$R/log VEXD_KEEP_ROOT=1 \
    unshare -n "$BUILD/adaptation/main/vexd" -hp $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
  VPIDS[$i]=$!
done

prop() { cat /tmp/root$1/dev/__properties__/$2 2>/dev/null; }
rc=0
for i in $(seq $N); do
  for _ in $(seq 150); do [ "$(prop $i service.zelk.bt.srv_active)" = 1 ] && break; sleep 0.1; done
  if [ "$(prop $i service.zelk.bt.srv_active)" = 1 ]; then
    echo "vexd $i: srv_active 1"
  else
    echo "FAIL: vexd $i: srv_active is '$(prop $i service.zelk.bt.srv_active)'"; rc=1
  fi
done
for i in $(seq $N); do
  kill -TERM ${VPIDS[$i]}
  wait ${VPIDS[$i]}; st=$?
  L=/tmp/root$i/log
  [ $st = 0 ] || { echo "FAIL: vexd $i exit status $st"; rc=1; }
  for p in service.zelk.bt.vexd service.zelk.bt.vexd_pid service.zelk.bt.srv_active; do
    [ "$(prop $i $p)" = 0 ] || { echo "FAIL: vexd $i: $p reads '$(prop $i $p)'"; rc=1; }
  done
  for bad in "bBtaDisabled is FALSE" "btm_dev_timeout" "Unsupported baud rate"; do
    grep -q "$bad" $L && { echo "FAIL: vexd $i logged '$bad'"; rc=1; }
  done
  # The vendor replies were refused and traced, and the bring-up went on to the end.
  for want in "Error reading SCO PCM param" "Error reading VERBOSE_CFG_VER_INFO" "btapp_hciutils_init"; do
    grep -q "$want" $L || { echo "FAIL: vexd $i: no '$want'"; rc=1; }
  done
  echo "vexd $i: ended with status $st"
done
kill ${SOCATS[@]} $BTVIRT 2>/dev/null
wait 2>/dev/null
if [ $rc != 0 ]; then for i in $(seq $N); do echo "--- vexd $i log"; cat /tmp/root$i/log; done; fi
[ -n "$KEEP" ] && for i in $(seq $N); do cp /tmp/root$i/log "$KEEP/vexd$i.log"; done
exit $rc

#!/bin/bash
# The audio gateway and SIM access glue through the framework client: vexd A on btvirt (SIM
# access in its module mask), driven by vexctl in its network namespace. The framework
# listens for hands-free peers on channel 30 (A becomes connectable), asks for a connection
# to a peer nobody answers (CONNECT_RSP status 3 once the page fails), asks for audio without
# a connection (nothing opens), and enables the SIM access server (SAPS ENABLE_EVT).
#   demo_ag.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin ag "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl
R=$WORK/A
"$RIG" tree $R
printf 1 >$R/dev/__properties__/service.zelk.bt.activation
printf '0x050601E2 0x00000040' >$R/dev/__properties__/service.zelk.bt.module_mask
B=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge A"; exit 1; }
KILL+=("$B")
"$RIG" vexd $R $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-prop $R service.zelk.bt.srv_active 1 60 ||
  { echo "FAIL: vexd A: waited 60 s for service.zelk.bt.srv_active \"1\"; log: $R/log"; exit 1; }
ctl() { nsenter -t $VP -n "$VEXCTL" -t 40000 "$@"; }
"$RIG" wait-log $R/log "btapp_ag_enable: features=" 30 ||
  { echo "FAIL: waited 30 s for 'btapp_ag_enable: features=' in A's log $R/log"; exit 1; }
echo "A's gateway: $(grep -o 'btapp_ag_enable: features=0x[0-9a-f]*' $R/log | head -n1)"

ABSENT=00:1b:dc:0f:42:07
OUT=$(ctl ag-listen 30 ag-connect $ABSENT 30 wait VEXIF_CONNECT_RSP 2>&1) ||
  { echo "FAIL: waited 40 s for CONNECT_RSP: $OUT"; exit 1; }
ST=$(sed -n 's/^EVT AG CONNECT_RSP status=\([0-9]*\).*/\1/p' <<<"$OUT" | head -n1)
echo "AG listen 30, connect $ABSENT 30: CONNECT_RSP status $ST (no such peer)"
[ "$ST" = 3 ] || { echo "FAIL: CONNECT_RSP status '$ST', not 3: $OUT"; exit 1; }
grep -q "VEXIF_LISTEN_REQ: rfcomm channel 30, listener 0" $R/log ||
  { echo "FAIL: A's log $R/log has no 'VEXIF_LISTEN_REQ: rfcomm channel 30, listener 0'"; exit 1; }

ctl ag-audio-on $ABSENT >/dev/null 2>&1
"$RIG" wait-log $R/log "unable to find active connection for this bdaddr" 10 ||
  { echo "FAIL: waited 10 s for 'unable to find active connection for this bdaddr' in $R/log"; exit 1; }
echo "SCO connect without a connection: refused in A's log, no audio opened"

OUT=$(ctl sap-on wait VEXIF_SAPS_ENABLE_EVT 2>&1) || { echo "FAIL: waited 40 s for SAPS ENABLE_EVT: $OUT"; exit 1; }
grep -q '^EVT SAP ENABLE_EVT' <<<"$OUT" || { echo "FAIL: no 'EVT SAP ENABLE_EVT': $OUT"; exit 1; }
echo "SAP on: ENABLE_EVT; $(grep -o 'SIM ACCESS SERVER enabled, service name:.*' $R/log | head -n1)"
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit 0

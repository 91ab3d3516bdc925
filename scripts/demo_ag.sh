#!/bin/bash
# The audio gateway and SIM access glue through the framework client: vexd A on btvirt (SIM
# access in its module mask), driven by vexctl in its network namespace. The framework
# listens for hands-free peers on channel 30 (A becomes connectable), asks for a connection
# to a peer nobody answers (CONNECT_RSP status 3 once the page fails), asks for audio without
# a connection (nothing opens), and enables the SIM access server (SAPS ENABLE_EVT). Then
# stack shell B, a hands-free peer (vexd has none), finds A's hands-free gateway record,
# connects and writes AT+BRSF; the framework accepts the connection on its data listener,
# reads the line and answers: one AT line each way, printed.
#   demo_ag.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin ag "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl
. "$(dirname "$0")/demo_shell_b.sh"
R=$WORK/A
"$RIG" tree $R
printf 1 >$R/dev/__properties__/service.zelk.bt.activation
printf '0x050601E2 0x00000040' >$R/dev/__properties__/service.zelk.bt.module_mask
B=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge A"; exit 1; }
KILL+=("$B")
demo_shell_b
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

# B, the hands-free peer, against A's gateway; A's framework on a data listener (its input
# a FIFO, so the answer goes after B's line came) and a control script.
ADDR_A=$(ctl local-info wait LOCAL_INFO unregister DTUN 2>&1 | sed -n 's/.*addr=\([0-9a-f:]*\).*/\1/p' | head -n1 | tr a-f A-F)
[ -n "$ADDR_A" ] || { echo "FAIL: no LOCAL_INFO address from A"; exit 1; }
need ready 60
say "dm enable"; need "dm ENABLE" 60
ADDR_B=$(field addr "$LINE")
mkfifo $WORK/data.in
ctl data-listen AG:30 <$WORK/data.in >$WORK/data.out 2>$WORK/data.err &
KILL+=("$!")
exec 6>$WORK/data.in
"$RIG" wait-log $WORK/data.err LISTENING 20 || { echo "FAIL: waited 20 s for the data listener: $WORK/data.err"; exit 1; }
ctl framework ssp=accept ag-listen 30 mode 2 wait VEXIF_CONNECT_IND ag-accept $ADDR_B 30 \
  wait VEXIF_DISCONNECT_IND >$WORK/fw.out 2>&1 &
FW=$!
KILL+=("$FW")
NEED_HINT="; A's framework: $WORK/fw.out"
"$RIG" wait-log $R/log "VEXIF_LISTEN_REQ: rfcomm channel 30" 20 ||
  { echo "FAIL: waited 20 s for 'VEXIF_LISTEN_REQ: rfcomm channel 30' in $R/log"; exit 1; }
say "dm search 0 2"; need "dm search"
need "dm DISC_RES addr=$ADDR_A" 40
need "dm DISC_CMPL" 40
say "dun find 111F $ADDR_A"; need "dun find"
need "dun found" 30
[ "$(field found "$LINE")" = 1 ] || { echo "FAIL: B found no hands-free gateway record at $ADDR_A: $LINE"; exit 1; }
say "dun connect 111E $ADDR_A $(field scn "$LINE") 0"; need "dun connect"
H=$(field handle "$LINE")
need "dm SP_CFM_REQ"
say "dm confirm $ADDR_A yes"; need "dm confirm"
need "port mgmt handle=$H code=0" 40
say "port at $H AT+BRSF=127"; need "port at handle=$H"
echo "B -> A: AT+BRSF=127"
"$RIG" wait-log $WORK/data.out "AT+BRSF=127" 30 ||
  { echo "FAIL: waited 30 s for B's AT+BRSF=127 on A's data channel ($WORK/data.out)"; exit 1; }
echo "A's framework read: $(tr -d '\r' <$WORK/data.out) ($(grep -o '^EVT AG CONNECT_IND.*' $WORK/fw.out | head -n1))"
printf '\r\n+BRSF: 495\r\n\r\nOK\r\n' >&6
need "port at rx handle=$H line=+BRSF" 30
echo "A -> B: ${LINE#*line=}"
say "port close $H"; need "port close"
wait $FW || { echo "FAIL: A's framework script: $(cat $WORK/fw.out)"; exit 1; }
echo "B closed: $(grep -o '^EVT AG DISCONNECT_IND.*' $WORK/fw.out | head -n1)"
exec 6>&-
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit 0

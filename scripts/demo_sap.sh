#!/bin/bash
# SIM access through the framework client: vexd A on btvirt (SIM access in its module mask),
# its framework one vexctl script that answers pairing, the server's authorization and the
# radio's SAPS events in order (SIM reset, ATR, one APDU). Stack shell B is the SIM access
# client (vexd has none): it finds A's 0x112D record, connects a port and writes CONNECT_REQ,
# TRANSFER_ATR_REQ, a SELECT APDU and DISCONNECT_REQ byte by byte, printing each answer.
#   demo_sap.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin sap "${1:-}" socat unshare nsenter
VEXCTL=$BUILD/tools/vexctl/vexctl
. "$(dirname "$0")/demo_shell_b.sh"

A=$WORK/A
"$RIG" tree $A
# SIM access (module 17) is off in the default mask.
for p in activation=1 "module_mask=0x050601E2 0x00000040"; do
  printf '%s' "${p#*=}" >"$A/dev/__properties__/service.zelk.bt.${p%%=*}"
done
BA=$("$RIG" bridge "$SOCK" $A/dev/ttyBT) || { echo "FAIL: socat bridge A"; exit 1; }
KILL+=("$BA")
demo_shell_b
"$RIG" vexd $A $A/dev/ttyBT -hb 921600 >$A/out 2>$A/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-prop $A service.zelk.bt.srv_active 1 60 ||
  { echo "FAIL: vexd A: waited 60 s for service.zelk.bt.srv_active \"1\"; log: $A/log"; exit 1; }
ctl() { PLATFORM_ROOT=$A nsenter -t $VP -n "$VEXCTL" -t 40000 "$@"; }
ADDR_A=$(ctl local-info wait LOCAL_INFO unregister DTUN 2>&1 | sed -n 's/.*addr=\([0-9a-f:]*\).*/\1/p' | head -n1 | tr a-f A-F)
[ -n "$ADDR_A" ] || { echo "FAIL: no LOCAL_INFO address from A"; exit 1; }

# A's framework: the SIM's answers as a script, each after the event that asks for it.
ctl framework ssp=accept authorize=accept sap-on wait VEXIF_SAPS_ENABLE_EVT mode 2 \
  wait VEXIF_SAPS_RIL_SIM_RESET_EVT sap-reset-result 0 wait VEXIF_SAPS_RIL_SIM_ATR_EVT sap-atr 0 3B021450 \
  wait VEXIF_SAPS_RIL_SIM_APDU_EVT sap-apdu 0 9000 wait VEXIF_SAPS_CLOSE_EVT >$WORK/fw.out 2>&1 &
FW=$!
KILL+=("$FW")

NEED_HINT="; A's framework: $WORK/fw.out"
# ask NAME HEX LEN: B writes HEX and prints the LEN bytes that come back.
ask() {
  say "port hex $H $2"; need "port hex handle=$H"
  local got=""
  while [ ${#got} -lt $((2 * $3)) ]; do need "port hex rx handle=$H"; got+=$(field data "$LINE"); done
  echo "B: $1 -> $got"
  RX=$got
}

need ready 60
say "dm enable"; need "dm ENABLE" 60
say "dm search 0 2"; need "dm search"
need "dm DISC_RES addr=$ADDR_A" 40
need "dm DISC_CMPL" 40
say "dun find 112D $ADDR_A"; need "dun find"
need "dun found" 30
[ "$(field found "$LINE")" = 1 ] || { echo "FAIL: B found no SIM access record at $ADDR_A: $LINE"; exit 1; }
echo "B: A's SIM access record on channel $(field scn "$LINE")"
say "dun connect 112D $ADDR_A $(field scn "$LINE") 0"; need "dun connect"
H=$(field handle "$LINE")
need "dm SP_CFM_REQ"
say "dm confirm $ADDR_A yes"; need "dm confirm"
need "port mgmt handle=$H code=0" 40
echo "B: connected (A's framework: $(grep -o '^ANSWER AUTHORIZE_REQ.*' $WORK/fw.out | head -n1))"

ask CONNECT_REQ "00010000 00000002 012C0000" 24
[ "${RX:0:24}" = 010100000100000100000000 ] || { echo "FAIL: waited for CONNECT_RESP OK, got $RX"; exit 1; }
ask TRANSFER_ATR_REQ 07000000 20
[ "$RX" = 080200000200000100000000060000043B021450 ] || { echo "FAIL: waited for the framework's ATR, got $RX"; exit 1; }
ask "TRANSFER_APDU_REQ (SELECT)" "05010000 04000007 00A4000C027F20 00" 20
[ "$RX" = 0602000002000001000000000500000290000000 ] || { echo "FAIL: waited for the APDU response 9000, got $RX"; exit 1; }
ask DISCONNECT_REQ 02000000 4
[ "$RX" = 03000000 ] || { echo "FAIL: waited for DISCONNECT_RESP, got $RX"; exit 1; }
wait $FW || { echo "FAIL: A's framework script: $(cat $WORK/fw.out)"; exit 1; }
grep '^EVT SAP' $WORK/fw.out | sed 's/^/A: /'
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit 0

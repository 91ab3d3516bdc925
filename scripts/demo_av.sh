#!/bin/bash
# A2DP through the framework client: vexd A (this phone) on btvirt, driven by vexctl in its
# network namespace, opens a stream to a stack shell B that is an AVDTP sink with an A2DP
# sink record (vexd has no sink role). B accepts the SBC configuration A chose; A's framework
# gets the open signal with the PCM socket; 3 s of tone written to that socket start the
# stream at B; the writer's close suspends it; a disconnect closes it.
#   demo_av.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin av "${1:-}" socat unshare nsenter python3
VEXCTL=$BUILD/tools/vexctl/vexctl
. "$(dirname "$0")/demo_shell_b.sh"

A=$WORK/A
"$RIG" tree $A
printf 1 >$A/dev/__properties__/service.zelk.bt.activation
: >$A/dev/uinput
BA=$("$RIG" bridge "$SOCK" $A/dev/ttyBT) || { echo "FAIL: socat bridge A"; exit 1; }
KILL+=("$BA")
demo_shell_b

need ready 60
say "dm enable"; need "dm ENABLE" 60
ADDR_B=$(field addr "$LINE")
say "dm visible 2 1"; need "dm visible"
say "avdt reg 672 4 4 10 0"; need "avdt reg"
say "avdt sep snk"; need "avdt sep handle=1"
say "a2d record 110B 0001 Sink Maker"; need "a2d record"
say "sync"; need "sync done"
echo "B: a sink (every SBC option, bit pool 2-53) with its A2DP record, addr=$ADDR_B"

"$RIG" vexd $A $A/dev/ttyBT -hb 921600 >$A/out 2>$A/err &
VP=$!
KILL+=("$VP")
"$RIG" wait-prop $A service.zelk.bt.srv_active 1 60 ||
  { echo "FAIL: vexd A: waited 60 s for service.zelk.bt.srv_active \"1\"; log: $A/log"; exit 1; }
"$RIG" wait-log $A/log "Advanced Audio enabled" 60 ||
  { echo "FAIL: vexd A: waited 60 s for \"Advanced Audio enabled\"; log: $A/log"; exit 1; }
ctl() { PLATFORM_ROOT=$A nsenter -t $VP -n "$VEXCTL" -t 40000 "$@"; }

ctl framework ssp=accept av-open $ADDR_B wait AV_EVENT event=2 1 unregister DTUN >$WORK/open.out 2>&1 &
OPEN=$!
need "dm SP_CFM_REQ"
say "dm confirm $(field addr "$LINE") yes"; need "dm confirm"
need "avdt cfg handle=1"
echo "B was asked: $LINE"
say "avdt answer config 1 accept"; need "avdt answer"
need "avdt open handle=1"
wait $OPEN || { echo "FAIL: A's open: $(cat $WORK/open.out)"; exit 1; }
SIG=$(grep "^SIG AV_EVENT" $WORK/open.out | head -n1)
echo "A's framework: $SIG"
grep -q "event=2 what=open status=0 path=\"/data/inc_data_path\"" <<<"$SIG" ||
  { echo "FAIL: waited for AV_EVENT open with the PCM socket; got: $(cat $WORK/open.out)"; exit 1; }

python3 - $WORK/tone.raw <<'PY'
import math, struct, sys
with open(sys.argv[1], "wb") as f:
    for i in range(3 * 44100):
        l = int(16384 * math.sin(2 * math.pi * 1000 * i / 44100))
        r = int(16384 * math.sin(2 * math.pi * 7000 * i / 44100))
        f.write(struct.pack("<hh", l, r))
PY
ctl attach DTUN pcm $WORK/tone.raw wait AV_EVENT event=4 1 wait AV_EVENT event=15 1 unregister DTUN >$WORK/play.out 2>&1 &
PLAY=$!
need "avdt cb handle=1 event=START_IND"
echo "B: the stream started (START_IND)"
need "avdt cb handle=1 event=SUSPEND_IND"
echo "B: the stream suspended when the writer closed (SUSPEND_IND)"
wait $PLAY || { echo "FAIL: waited for AV_EVENT start and suspend; the writer's session: $(cat $WORK/play.out)"; exit 1; }
grep "^PCM\|^SIG AV_EVENT" $WORK/play.out | sed 's/^/A: /'

OUT=$(ctl av-disc $ADDR_B wait AV_EVENT event=3 1 unregister DTUN) ||
  { echo "FAIL: waited for AV_EVENT close after av-disc: $OUT"; exit 1; }
need "avdt cb handle=1 event=CLOSE_IND"
echo "A: $(grep '^SIG AV_EVENT' <<<"$OUT" | head -n1); B: CLOSE_IND"
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit 0

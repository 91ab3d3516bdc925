#!/bin/bash
# A2DP through the framework client: vexd A (this phone) on btvirt, driven by vexctl in its
# network namespace, opens a stream to a stack shell B that is an AVDTP sink with an A2DP
# sink record (vexd has no sink role). B accepts the SBC configuration A chose; A's framework
# gets the open signal with the PCM socket; 3 s of tone written to that socket start the
# stream at B; the writer's close suspends it; a disconnect closes it. The SBC payloads of
# A's capture are read back by sbcinfo, and sbcdec's PCM is compared with the tone (SNR).
#   demo_av.sh BUILD_DIR
set -u
. "$(dirname "$0")/demo_btvirt.sh"
demo_btvirt_begin av "${1:-}" socat unshare nsenter python3 tshark sbcinfo sbcdec
VEXCTL=$BUILD/tools/vexctl/vexctl
. "$(dirname "$0")/demo_shell_b.sh"

A=$WORK/A
"$RIG" tree $A
printf 1 >$A/dev/__properties__/service.zelk.bt.activation
mkdir -p $A/mnt/sdcard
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
# A's btsnoop capture, asked for as a test-mode client does (into A's /mnt/sdcard).
capture() { ctl attach TEST send 0x1165 "$1" 00 00 00 wait 0x11ED 1 unregister TEST >$WORK/capture.out 2>&1; }
capture 01 || { echo "FAIL: waited for A's capture to start: $(cat $WORK/capture.out)"; exit 1; }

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

# docs/sbc.md's tones: 1 kHz left, 7 kHz right, -6 dBFS, 44.1 kHz stereo s16le.
python3 - $WORK/tone.raw <<'PY'
import math, struct, sys
amp = 32767.0 * 10 ** (-6 / 20)
with open(sys.argv[1], "wb") as f:
    for i in range(3 * 44100):
        l = round(amp * math.sin(2 * math.pi * 1000 * i / 44100))
        r = round(amp * math.sin(2 * math.pi * 7000 * i / 44100))
        f.write(struct.pack("<hh", l, r))
PY
[ -s $WORK/tone.raw ] || { echo "FAIL: waited for python3 to write the tone"; exit 1; }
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
capture 00 || { echo "FAIL: waited for A's capture to stop: $(cat $WORK/capture.out)"; exit 1; }
CAP=$(ls $A/mnt/sdcard/*.cfa 2>/dev/null | head -n1)
[ -n "$CAP" ] || { echo "FAIL: waited for A's capture in $A/mnt/sdcard"; exit 1; }
# The media payloads A sent (the SBC dissector off: plain data after the RTP header), each
# after its one-byte payload header, make the SBC stream.
tshark -r "$CAP" --disable-protocol sbc -Y 'rtp && hci_h4.direction == 0' -T fields -e data.data 2>/dev/null |
  python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    for l in sys.stdin:
        b = bytes.fromhex(l.strip().replace(":", ""))
        f.write(b[1:])' $WORK/a.sbc
INFO=$(sbcinfo $WORK/a.sbc 2>&1) || { echo "FAIL: sbcinfo on A's stream: $INFO"; exit 1; }
SUM=$(awk -F'\t+' '/^Sampling frequency|^Channel mode|^Block length|^Subbands|^Allocation method|^Bitpool|^Number of frames/ {printf "%s%s=%s", (n++ ? ", " : ""), $1, $2}' <<<"$INFO")
echo "sbcinfo of A's stream: $SUM"
grep -q "^Number of frames" <<<"$INFO" || { echo "FAIL: waited for sbcinfo to read frames: $INFO"; exit 1; }
sbcdec -f $WORK/a.au $WORK/a.sbc >$WORK/sbcdec.out 2>&1 || { echo "FAIL: sbcdec: $(cat $WORK/sbcdec.out)"; exit 1; }
# SNR of the decoded PCM against the tone, at the delay found on a short window (the tones
# repeat every 441 samples); at least docs/sbc.md's 53.25 dB at bitpool 35, less 0.5 dB.
python3 - $WORK/tone.raw $WORK/a.au <<'PY' || exit 1
import math, struct, sys
x = open(sys.argv[1], "rb").read()
x = struct.unpack("<%dh" % (len(x) // 2), x)
au = open(sys.argv[2], "rb").read()
off = struct.unpack(">I", au[4:8])[0]
y = au[off:]
y = struct.unpack(">%dh" % (len(y) // 2), y[: len(y) // 2 * 2])
n = min(len(x), len(y)) // 2 - 441
lo, hi = 4410, n - 4410
if hi <= lo:
    print("FAIL: waited for more than 0.2 s of decoded PCM; got %d samples" % (len(y) // 2)); sys.exit(1)
def snr(d, step, end):
    s = e = 0.0
    for t in range(lo, end, step):
        for c in (0, 1):
            a = x[2 * t + c]; b = y[2 * (t + d) + c]
            s += a * a; e += (a - b) * (a - b)
    return 10 * math.log10(s / max(e, 1e-9))
d = max(range(441), key=lambda d: snr(d, 7, min(hi, lo + 4410)))
v = snr(d, 1, hi)
print("SNR of A's stream against the tone: %.2f dB (delay %d samples)" % (v, d))
if v < 53.25 - 0.5:
    print("FAIL: waited for an SNR of at least 52.75 dB"); sys.exit(1)
PY
kill -TERM $VP; wait $VP || { echo "FAIL: vexd A exit status"; exit 1; }
exit 0

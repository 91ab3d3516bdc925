#!/bin/bash
# The fake-controller program on a pty for a real vexd, started through vex-rig: the
# script's expect rules are met in order, the bring-up reaches srv_active "1", the record
# holds every command with its line speed, btmon reads the capture, and a rule that no
# command meets makes the program end with status 1.
#   fake_program_bringup.sh BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
RIG=$BUILD/tests/rig/vex-rig
FAKE=$BUILD/tests/rig/fake_controller/fake-controller
W=$(mktemp -d /tmp/vex-fakeprog.XXXXXX) || exit 1
PIDS=()
cleanup() { [ ${#PIDS[@]} -gt 0 ] && kill "${PIDS[@]}" 2>/dev/null; rm -rf "$W"; }
trap cleanup EXIT
rc=0
fail() { echo "FAIL: $*"; rc=1; }

run() {  # NAME SCRIPT-TEXT: one vexd bring-up on the fake; leaves the fake's status in $fst
  local n=$1
  printf '%s\n' "$2" >$W/$n.script
  "$RIG" tree $W/$n
  "$FAKE" --script $W/$n.script --link $W/$n/tty --record $W/$n.rec --capture $W/$n.cap \
    >$W/$n.out 2>$W/$n.err &
  local fake=$!
  PIDS+=($fake)
  "$RIG" wait-log $W/$n.out "tty " || fail "$n: the fake gave no tty"
  "$RIG" vexd $W/$n $W/$n/tty -hb 921600 >/dev/null 2>&1 &
  local vexd=$!
  PIDS+=($vexd)
  "$RIG" wait-prop $W/$n service.zelk.bt.srv_active 1 || fail "$n: srv_active is not 1"
  kill -TERM $vexd; wait $vexd || fail "$n: vexd exit status $?"
  kill -TERM $fake; wait $fake; fst=$?
}

run good "expect 0C03
expect FC18 00 00 00 10 0E 00
on FC6E
answer complete 00 08 07 06 05 04 03 02 01"
[ $fst = 0 ] || { fail "good: fake status $fst"; cat $W/good.err; }
grep -q '^> 01 03 0C 00 @115200$' $W/good.rec || fail "good: Reset at 115200 not recorded"
grep -q '^> 01 14 0C 00 @921600$' $W/good.rec || fail "good: Read Local Name at 921600 not recorded"
grep -q '^< 04 0E 0C 01 6E FC 00 08 07 06 05 04 03 02 01 @921600$' $W/good.rec ||
  fail "good: the scripted 0xFC6E answer is not in the record"
btmon -r $W/good.cap 2>&1 | grep -q "Read Local Name" || fail "good: btmon does not read the capture"

run unmet "expect 0C03
expect 0C03"
[ $fst = 1 ] || fail "unmet: fake status $fst, 1 expected"
grep -q "line 2: no command 0C03" $W/unmet.err || { fail "unmet: no fault line"; cat $W/unmet.err; }
[ $rc = 0 ] && echo "fake-controller program: scripted bring-up and unmet rule as expected"
exit $rc

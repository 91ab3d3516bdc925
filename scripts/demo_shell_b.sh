# Sourced by the demo steps whose peer B is a stack shell (after demo_btvirt_begin):
# demo_shell_b bridges $WORK/B to btvirt and starts the shell there on two FIFOs. Then
# say LINE sends a command; need PREFIX [SECS] sets LINE to the first result line "= PREFIX..."
# (without "= ") or fails naming what it waited for (and $NEED_HINT); field KEY TEXT.
demo_shell_b() {
  local bin=$BUILD/tests/rig/stack_shell/stack_shell bb
  [ -x "$bin" ] || { echo "FAIL: no stack shell at $bin"; exit 1; }
  mkdir -p $WORK/B/mnt/sdcard
  bb=$("$RIG" bridge "$SOCK" $WORK/B/ttyBT) || { echo "FAIL: socat bridge B"; exit 1; }
  KILL+=("$bb")
  mkfifo $WORK/B/in $WORK/B/out
  PLATFORM_ROOT=$WORK/B PLATFORM_LOG=$WORK/B/log "$bin" $WORK/B/ttyBT <$WORK/B/in >$WORK/B/out 2>$WORK/B/stderr &
  KILL+=("$!")
  exec 7>$WORK/B/in 8<$WORK/B/out
}
say() { echo "$1" >&7; }
need() {
  local end=$((SECONDS + ${2:-40}))
  while [ $SECONDS -lt $end ]; do
    IFS= read -r -t 5 LINE <&8 || { [ $? -gt 128 ] && continue; echo "FAIL: B's shell ended; log: $WORK/B/log"; exit 1; }
    case "$LINE" in "= $1"*) LINE=${LINE#= }; return 0 ;; esac
  done
  echo "FAIL: B: waited ${2:-40} s for \"$1\"; log: $WORK/B/log${NEED_HINT:-}"
  exit 1
}
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2" | head -n1; }

# Sourced by the recipes: a temporary platform tree in PLATFORM_ROOT with its log, removed
# at the end (VEX_RECIPE_KEEP=1 keeps it); the PIDs a recipe adds to pids are killed then.
# need_bt_user_reach refuses a tree the Bluetooth user cannot reach.
# wait_for FILE PATTERN waits (at most RECIPE_WAIT seconds, 10 by default) for a matching
# line in FILE, reading it as it grows, and gives up with the end of the log.
export PLATFORM_ROOT
PLATFORM_ROOT=$(mktemp -d)
export PLATFORM_LOG=$PLATFORM_ROOT/log
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${VEX_RECIPE_KEEP:-0}" = 1 ] && echo "tree kept: $PLATFORM_ROOT" || rm -rf "$PLATFORM_ROOT"
}
trap finish EXIT
# For a tree vexd opens after its drop to the Bluetooth user (1002): refuses at once when
# that user cannot reach the tree, as under a private home or TMPDIR.
need_bt_user_reach() {
  setpriv --reuid 1002 --regid 1002 --clear-groups test -x "$(dirname "$PLATFORM_ROOT")" && return 0
  echo "the Bluetooth user (uid 1002) cannot reach $(dirname "$PLATFORM_ROOT"), where the tree is;"
  echo "vexd could not open its pty there: set TMPDIR to a folder every user can search, such as /tmp"
  exit 1
}
wait_for() {
  local fd rc=0 secs=${RECIPE_WAIT:-10}
  exec {fd}< <(exec timeout "$secs" tail -n +1 -F "$1" 2>/dev/null)
  local tail_pid=$!
  grep -q -m1 -- "$2" <&"$fd" || rc=1
  kill "$tail_pid" 2>/dev/null || true
  exec {fd}<&-
  [ "$rc" = 0 ] && return 0
  echo "no '$2' in $1 within $secs s; the log ends:"; tail -n 20 "$PLATFORM_LOG" 2>/dev/null; exit 1
}

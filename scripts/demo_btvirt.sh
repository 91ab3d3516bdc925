# Sourced by the demo's btvirt steps: demo_btvirt_begin NAME BUILD_DIR TOOLS... checks the
# tools, makes the work folder $WORK (removed at a clean exit, every pid in KILL killed) and
# starts btvirt through the process rig ($RIG): $SOCK is its BR/EDR socket.
demo_btvirt_begin() {
  local name=$1 t
  [ -n "${2:-}" ] && [ -x "$2/tests/rig/vex-rig" ] ||
    { echo "usage: $(basename "$0") BUILD_DIR (a build tree with tests/rig/vex-rig)"; exit 2; }
  BUILD=$(cd "$2" && pwd)
  # The daemons log into the trees this step lays, whatever the caller's environment says.
  unset PLATFORM_ROOT PLATFORM_LOG
  RIG=$BUILD/tests/rig/vex-rig
  shift 2
  for t in btvirt "$@"; do command -v $t >/dev/null || { echo "FAIL: $t missing"; exit 1; }; done
  WORK=$(mktemp -d /tmp/vex-$name.XXXXXX) || { echo "FAIL: mktemp"; exit 1; }
  KILL=()
  trap 'demo_btvirt_end' EXIT
  read -r BTVIRT SOCK < <("$RIG" btvirt) || true
  [ -n "${SOCK:-}" ] || { echo "FAIL: btvirt gave no socket"; exit 1; }
  KILL+=("$BTVIRT")
}
# Two vexd (A and B) on btvirt, each in its own tree under $WORK with the framework active,
# their pids in VP; returns once both report their service active.
demo_two_vexd() {
  declare -gA VP
  local s R B P
  for s in A B; do
    R=$WORK/$s
    "$RIG" tree $R
    printf 1 >$R/dev/__properties__/service.zelk.bt.activation
    # DEMO_PROPS: more NAME=VALUE properties a step boots both daemons with.
    for P in "${DEMO_PROPS[@]}"; do printf '%s' "${P#*=}" >"$R/dev/__properties__/${P%%=*}"; done
    B=$("$RIG" bridge "$SOCK" $R/dev/ttyBT) || { echo "FAIL: socat bridge $s"; exit 1; }
    KILL+=("$B")
    "$RIG" vexd $R $R/dev/ttyBT -hb 921600 >$R/out 2>$R/err &
    VP[$s]=$!
    KILL+=("${VP[$s]}")
  done
  for s in A B; do
    "$RIG" wait-prop $WORK/$s service.zelk.bt.srv_active 1 60 ||
      { echo "FAIL: vexd $s: waited 60 s for service.zelk.bt.srv_active \"1\"; log: $WORK/$s/log"; exit 1; }
  done
}
# A failed step keeps the work folder: its FAIL line names the log there.
demo_btvirt_end() {
  local rc=$?
  [ ${#KILL[@]} -gt 0 ] && kill "${KILL[@]}" 2>/dev/null
  [ $rc = 0 ] && rm -rf "$WORK"
}
# demo_stack_shell DIR: a stack shell on btvirt with its tree in DIR (its controller on
# DIR/ttyBT) read and written through two FIFOs; say LINE sends a command, need PREFIX [SECS]
# sets LINE to its next result line "= PREFIX..." (without "= "), field KEY TEXT reads key=.
demo_stack_shell() {
  local dir=$1 b
  local bin=$BUILD/tests/rig/stack_shell/stack_shell
  [ -x "$bin" ] || { echo "FAIL: no stack shell at $bin"; exit 1; }
  mkdir -p $dir/mnt/sdcard
  b=$("$RIG" bridge "$SOCK" $dir/ttyBT) || { echo "FAIL: socat bridge for $dir"; exit 1; }
  KILL+=("$b")
  mkfifo $dir/in $dir/out
  PLATFORM_ROOT=$dir PLATFORM_LOG=$dir/log "$bin" $dir/ttyBT <$dir/in >$dir/out 2>$dir/stderr &
  KILL+=("$!")
  exec 7>$dir/in 8<$dir/out
  DEMO_SHELL_DIR=$dir
}
say() { echo "$1" >&7; }
need() {
  local end=$((SECONDS + ${2:-40}))
  while [ $SECONDS -lt $end ]; do
    IFS= read -r -t 5 LINE <&8 || { [ $? -gt 128 ] && continue; echo "FAIL: the shell ended; log: $DEMO_SHELL_DIR/log"; exit 1; }
    case "$LINE" in "= $1"*) LINE=${LINE#= }; return 0 ;; esac
  done
  echo "FAIL: the shell: waited ${2:-40} s for \"$1\"; log: $DEMO_SHELL_DIR/log"
  exit 1
}
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2" | head -n1; }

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
# A failed step keeps the work folder: its FAIL line names the log there.
demo_btvirt_end() {
  local rc=$?
  [ ${#KILL[@]} -gt 0 ] && kill "${KILL[@]}" 2>/dev/null
  [ $rc = 0 ] && rm -rf "$WORK"
}

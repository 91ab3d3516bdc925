# Sourced by the demo's btvirt steps: demo_btvirt_begin NAME BUILD_DIR TOOLS... checks the
# tools, makes the work folder $WORK (removed at exit, with every pid in KILL killed) and
# starts btvirt through the process rig ($RIG): $SOCK is its BR/EDR socket.
demo_btvirt_begin() {
  local name=$1 t
  BUILD=$(cd "$2" && pwd)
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
demo_btvirt_end() {
  [ ${#KILL[@]} -gt 0 ] && kill "${KILL[@]}" 2>/dev/null
  rm -rf "$WORK"
}

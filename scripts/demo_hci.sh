#!/usr/bin/env bash
# The HCI transport step of the demo: btvirt serves virtual controllers in a private
# mount namespace; vexd boots on one of them through a pty (power switched on in the
# platform tree's rfkill), the HCI harness resets another, and SIGTERM switches power off.
# btvirt, the bridges, the tree and vexd come from the test kit's process rig (vex-rig).
#   scripts/demo_hci.sh BUILD_DIR     (PLATFORM_ROOT and PLATFORM_LOG must be set)
set -uo pipefail
build=${1:-}
[ -x "$build/tests/rig/vex-rig" ] && [ -n "${PLATFORM_ROOT:-}" ] && [ -n "${PLATFORM_LOG:-}" ] || {
  echo "usage: PLATFORM_ROOT=TREE PLATFORM_LOG=FILE demo_hci.sh BUILD_DIR"
  echo "  (TREE laid by BUILD_DIR/tests/rig/vex-rig tree TREE; scripts/demo gives both)"
  exit 2
}
rig=$build/tests/rig/vex-rig
say() { printf '%s\n' "$*"; }
pids=()
cleanup() { for p in "${pids[@]}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done; }
trap cleanup EXIT

for t in btvirt socat unshare; do command -v $t >/dev/null || { say "FAIL: $t missing (scripts/bootstrap installs it)"; exit 1; }; done
read -r bt sock < <("$rig" btvirt) || true
[ -n "${sock:-}" ] || { say "FAIL: waited 20 s for btvirt's socket (vex-rig btvirt)"; exit 1; }
pids+=("$bt")
say "btvirt serves virtual BR/EDR controllers (pid $bt, private /tmp)"

for n in 0 1; do
  p=$("$rig" bridge "$sock" "$PLATFORM_ROOT/dev/ttyBT$n") || { say "no bridge $n"; exit 1; }
  pids+=("$p")
done
say "controller 1 on $PLATFORM_ROOT/dev/ttyBT0, controller 2 on $PLATFORM_ROOT/dev/ttyBT1 (socat)"

"$rig" tree "$PLATFORM_ROOT" --rfkill
"$rig" vexd "$PLATFORM_ROOT" "$PLATFORM_ROOT/dev/ttyBT0" >"$PLATFORM_ROOT/vexd.out" 2>&1 &
vexd=$!; pids+=("$vexd")
"$rig" wait-log "$PLATFORM_LOG" "Leaving USERIAL_Open" ||
  { say "FAIL: waited 20 s for vexd's 'Leaving USERIAL_Open'; log: $PLATFORM_LOG"; exit 1; }
power=$(cat "$PLATFORM_ROOT/sys/class/rfkill/rfkill0/state")
say "vexd (pid $vexd) opened ttyBT0; rfkill0 power state: $power"
[ "$power" = 1 ] || { say "power is not on"; exit 1; }

say "the HCI harness (real kernel and HCI task) resets controller 2:"
"$build/tests/rig/hci/hci_reset" "$PLATFORM_ROOT/dev/ttyBT1" 2>/dev/null | grep -v -e '^$' -e '^gki_alloc' | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || { say "no Command Complete for the Reset"; exit 1; }

kill -TERM "$vexd"
wait "$vexd"; rc=$?
pids=("${pids[@]/$vexd}")
power=$(cat "$PLATFORM_ROOT/sys/class/rfkill/rfkill0/state")
say "SIGTERM: vexd exited with status $rc; rfkill0 power state: $power"
[ "$rc" -eq 0 ] && [ "$power" = 0 ] || exit 1

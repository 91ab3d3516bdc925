#!/usr/bin/env bash
# The HCI transport step of the demo: btvirt serves virtual controllers in a private
# mount namespace; vexd boots on one of them through a pty (power switched on in the
# platform tree's rfkill), the HCI harness resets another, and SIGTERM switches power off.
#   scripts/demo_hci.sh BUILD_DIR     (PLATFORM_ROOT and PLATFORM_LOG must be set)
set -uo pipefail
build=$1
: "${PLATFORM_ROOT:?}" "${PLATFORM_LOG:?}"
say() { printf '%s\n' "$*"; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; }
trap cleanup EXIT

unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec btvirt -s -l0' >/dev/null 2>&1 &
bt=$!; pids+=("$bt")
sock=/proc/$bt/root/tmp/bt-server-bredr
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { say "btvirt did not start"; exit 1; }
say "btvirt serves virtual BR/EDR controllers (pid $bt, private /tmp)"

for n in 0 1; do
  socat "PTY,link=$PLATFORM_ROOT/dev/ttyBT$n,raw,echo=0" "UNIX-CONNECT:$sock" >/dev/null 2>&1 &
  pids+=("$!")
done
for _ in $(seq 100); do [ -e "$PLATFORM_ROOT/dev/ttyBT1" ] && [ -e "$PLATFORM_ROOT/dev/ttyBT0" ] && break; sleep 0.1; done
say "controller 1 on $PLATFORM_ROOT/dev/ttyBT0, controller 2 on $PLATFORM_ROOT/dev/ttyBT1 (socat)"

mkdir -p "$PLATFORM_ROOT/sys/class/rfkill/rfkill0" "$PLATFORM_ROOT/sys/power" "$PLATFORM_ROOT/dev/__properties__"
printf 'bluetooth\n' >"$PLATFORM_ROOT/sys/class/rfkill/rfkill0/type"
printf '0' >"$PLATFORM_ROOT/sys/class/rfkill/rfkill0/state"
: >"$PLATFORM_ROOT/sys/power/wake_lock"; : >"$PLATFORM_ROOT/sys/power/wake_unlock"; : >"$PLATFORM_ROOT/dev/bthid"

VEXD_KEEP_ROOT=1 "$build/adaptation/main/vexd" -hp "$PLATFORM_ROOT/dev/ttyBT0" >"$PLATFORM_ROOT/vexd.out" 2>&1 &
vexd=$!; pids+=("$vexd")
for _ in $(seq 100); do grep -q "Leaving USERIAL_Open" "$PLATFORM_LOG" && break; sleep 0.1; done
grep -q "Leaving USERIAL_Open" "$PLATFORM_LOG" || { say "vexd did not open its UART"; exit 1; }
power=$(cat "$PLATFORM_ROOT/sys/class/rfkill/rfkill0/state")
say "vexd (pid $vexd) opened ttyBT0; rfkill0 power state: $power"
[ "$power" = 1 ] || { say "power is not on"; exit 1; }

say "the HCI harness (real kernel and HCI task) resets controller 2:"
"$build/tests/rig/hci/hci_reset" "$PLATFORM_ROOT/dev/ttyBT1" 2>/dev/null | grep -v -e '^$' -e '^gki_alloc' | sed 's/^/  /'
[ "${PIPESTATUS[0]}" -eq 0 ] || { say "no Command Complete for the Reset"; exit 1; }

kill -TERM "$vexd"
for _ in $(seq 200); do kill -0 "$vexd" 2>/dev/null || break; sleep 0.1; done
wait "$vexd"; rc=$?
pids=("${pids[@]/$vexd}")
power=$(cat "$PLATFORM_ROOT/sys/class/rfkill/rfkill0/state")
say "SIGTERM: vexd exited with status $rc; rfkill0 power state: $power"
[ "$rc" -eq 0 ] && [ "$power" = 0 ] || exit 1

#!/usr/bin/env bash
# A PIN bonding between two vexd, each side driven by vexctl as its framework would: two
# daemons (A, this phone; B, the peer) on btvirt's virtual controllers, each in a network
# namespace of its own, vexctl run in that namespace with nsenter. B becomes visible and
# waits with its PIN ready; A finds B and bonds, answering its own PIN request with the same
# PIN. Both print AUTH_COMP status 0 and keep the link key in a key file (mode 0600; the key
# is compared, never shown). Everything lives in a temporary directory removed at the end.
# Run it as root from the top of the tree, after a build.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" = 0 ] || { echo "run it as root: vexd starts as root"; exit 1; }
unset PLATFORM_LOG   # each daemon logs into its own tree
rig=build/tests/rig/vex-rig
vexctl=$PWD/build/tools/vexctl/vexctl
work=$(mktemp -d)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

read -r btvirt sock < <("$rig" btvirt)
pids+=("$btvirt")
declare -A vexd addr
for s in A B; do
  "$rig" tree "$work/$s"
  printf 1 >"$work/$s/dev/__properties__/service.zelk.bt.activation"   # on once up
  pids+=("$("$rig" bridge "$sock" "$work/$s/dev/ttyBT")")
  "$rig" vexd "$work/$s" "$work/$s/dev/ttyBT" -hb 921600 >"$work/$s/out" 2>"$work/$s/err" &
  vexd[$s]=$!; pids+=("${vexd[$s]}")
done
for s in A B; do "$rig" wait-prop "$work/$s" service.zelk.bt.srv_active 1 60; done

# vexctl SIDE ARGS...: vexctl in that daemon's network namespace. Each session ends with
# "unregister DTUN", so that the next one finds the single framework slot free.
ctl() { local s=$1; shift; nsenter -t "${vexd[$s]}" -n "$vexctl" -t 40000 "$@" unregister DTUN; }
for s in A B; do
  addr[$s]=$(ctl $s local-info wait LOCAL_INFO | sed -n 's/^SIG LOCAL_INFO addr=//p')
  echo "$s: ${addr[$s]}"
done

# B: visible under its name, then its framework waits with the PIN.
ctl B name peer-phone mode 2
ctl B attach DTUN framework pin=4672 keys "$work/B.keys" wait AUTH_COMP >"$work/B.txt" 2>&1 &
b=$!
"$rig" wait-log "$work/B.txt" "REGISTER DTUN status 0" 20
# A: finds B, then bonds, answering its own PIN request with the same PIN.
ctl A discover wait DEVICE_FOUND "addr=${addr[B]}" wait DISCOVERY_COMPLETE
ctl A framework pin=4672 keys "$work/A.keys" bond "${addr[B]}" 0x5a020c wait AUTH_COMP | tee "$work/A.txt"
wait "$b"
echo "B's side:"; cat "$work/B.txt"
grep -q "^SIG AUTH_COMP status=0 key_present=1 .*addr=${addr[B]}" "$work/A.txt"
grep -q "^SIG AUTH_COMP status=0 key_present=1 .*addr=${addr[A]}" "$work/B.txt"
ka=$(awk -v p="${addr[B]}" '$1 == p {print $2}' "$work/A.keys")
kb=$(awk -v p="${addr[A]}" '$1 == p {print $2}' "$work/B.keys")
[ ${#ka} = 32 ] && [ "$ka" = "$kb" ]
echo "A's and B's key files (mode $(stat -c %a "$work/A.keys")) hold the same key"

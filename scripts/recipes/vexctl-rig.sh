#!/usr/bin/env bash
# vexctl by hand, against the socket-server rig: the same server vexd's glue starts, with
# test modules (AG, DTUN, ...) that echo what they get, so no controller is needed (the
# bonding recipe, vexctl-bond.sh, drives two vexd on btvirt). Both run in a network
# namespace of their own, which scopes the abstract socket names. Nothing is written to disk.
set -euo pipefail
[ "${VEX_RECIPE_NS:-}" = 1 ] || exec env VEX_RECIPE_NS=1 unshare -n bash "$0" "$@"
cd "$(dirname "$0")/../.."

exec 3< <(exec build/tests/rig/vexif_rig/vexif_rig 2>&1)
rig=$!
trap 'kill $rig 2>/dev/null || true' EXIT
grep -q -m1 "RIG READY" <&3   # the rig's control socket listens

vexctl=build/tools/vexctl/vexctl
# A tunnel method call; the rig's DM interface answers each call with a signal.
$vexctl -t 5000 attach DTUN call DTUN_METHOD_DM_START_DISCOVERY wait VEXIF_DTUN_SIGNAL_EVT
# A control message with its parameters given as two hex words (joined: 1122334455660100),
# then every message until the time-out (status 5: nothing more came).
$vexctl -t 500 attach AG send VEXIF_CONNECT_REQ 112233445566 0100 monitor || [ $? -eq 5 ]
# A device-manager verb: the rig's methods echo each call, so the signal shows the bytes sent.
# CREATE_BONDING: the address as written, then the class's low 16 bits (0x020c).
out=$($vexctl -t 5000 bond 00:1b:dc:0f:33:44 0x5a020c wait VEXIF_DTUN_SIGNAL_EVT)
echo "$out"
grep -q 'len 8: 00 1b dc 0f 33 44 0c 02$' <<<"$out"
# A PIN reply: echoed back, it is withheld from the output.
out=$($vexctl -t 5000 pin 00:1b:dc:0f:33:44 0000 wait VEXIF_DTUN_SIGNAL_EVT)
echo "$out"
grep -q '(withheld)' <<<"$out"
# The shell: one attach, the same verbs read from standard input; the rig's echo of the
# call prints between the commands, and the end of the input unregisters DTUN.
out=$(printf 'discover\nwait VEXIF_DTUN_SIGNAL_EVT\nhelp bond\n' | $vexctl -t 5000 shell)
echo "$out"
grep -q '^RX MSG VEXIF_DTUN_SIGNAL_EVT .*DTUN_METHOD_DM_START_DISCOVERY' <<<"$out"
grep -q '^UNREGISTER DTUN status 0$' <<<"$out"

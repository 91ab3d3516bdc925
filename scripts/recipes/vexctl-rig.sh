#!/usr/bin/env bash
# vexctl by hand. vexd does not serve the framework socket yet (the glue that starts the
# server comes later), so vexctl talks here to the socket-server rig, which runs the same
# server with test modules (AG, DTUN, ...). Both run in a network namespace of their own,
# which scopes the abstract socket names. Nothing is written to disk.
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

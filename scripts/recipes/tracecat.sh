#!/usr/bin/env bash
# A btsnoop capture decoded by tracecat. vexd writes one on test mode's capture request;
# here, so that no controller is needed, the trace rig's frame_play writes one through the
# same capture writer, from a text file of HCI frames; tshark reads the same file as an
# outside check. Everything goes into a temporary platform tree, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
export PLATFORM_ROOT
PLATFORM_ROOT=$(mktemp -d)
trap 'rm -rf "$PLATFORM_ROOT"' EXIT
export PLATFORM_LOG=$PLATFORM_ROOT/log   # frame_play's own trace lines go here
mkdir -p "$PLATFORM_ROOT/mnt/sdcard"

cfa=$(build/tests/rig/trace_rig/frame_play tests/system/decoders/hci_frames.txt | tail -n 1)
echo "capture: ${cfa#"$PLATFORM_ROOT"}"
tshark -r "$cfa" -c 3 2>/dev/null

# Decoded text and the summary in one file: both stay whole.
env -u PLATFORM_LOG build/tools/tracecat/tracecat "$cfa" >"$PLATFORM_ROOT/decoded.txt" 2>&1
head -n 4 "$PLATFORM_ROOT/decoded.txt"
tail -n 1 "$PLATFORM_ROOT/decoded.txt"

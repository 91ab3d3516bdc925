#!/usr/bin/env bash
# Demo step for the service tool: starts the stand-in service manager in a private
# platform tree, shows `service list` and one `service call`, and stops the daemon.
# Usage: scripts/demo_service.sh [BUILD_DIR]   (the build must already exist)
# Exits 0 only when every step worked.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
svc=$build/tools/service/service
sm=$build/tools/sm-standin/sm-standin

fail() { echo "demo service: FAILED: $*" >&2; exit 1; }
[ -x "$svc" ] && [ -x "$sm" ] || fail "build first ($svc or $sm missing)"

root=$(mktemp -d /tmp/vex-demo-service-XXXXXX) || fail "no temp folder"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  exec 3<&- 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
export PLATFORM_ROOT=$root

echo "== service: start sm-standin (PLATFORM_ROOT=$root)"
mkfifo "$root/ready" || fail "mkfifo"
"$sm" echo:echo:vex.demo.IEcho nodesc:nodesc fail:fail:vex.demo.IFail:-1 \
  >"$root/ready" 2>"$root/sm-standin.log" &
pid=$!
exec 3<"$root/ready"
read -r line <&3 || true
[ "$line" = "sm-standin: ready" ] || fail "sm-standin did not start: $(cat "$root/sm-standin.log")"

echo "== service list"
# The checks read here-strings: grep -q leaves at its first match, and a pipe from printf
# would then end in SIGPIPE, which pipefail reports as a failed check.
out=$("$svc" list) || fail "service list exited $?"
printf '%s\n' "$out"
grep -qxF "Found 3 services:" <<<"$out" || fail "wrong service count"
grep -qxF $'0\techo: [vex.demo.IEcho]' <<<"$out" || fail "echo not listed"

echo "== service call echo 1 i32 42 s16 hello"
out=$("$svc" call echo 1 i32 42 s16 hello) || fail "service call exited $?"
printf '%s\n' "$out"
case "$out" in "Result: Parcel("*) ;; *) fail "no result parcel" ;; esac
grep -q " 0000002a " <<<"$out" || fail "the integer 42 did not come back"

echo "== sm-standin log"
sed 's/^/   /' "$root/sm-standin.log"
echo "demo service: ok"

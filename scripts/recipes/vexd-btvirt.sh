#!/usr/bin/env bash
# vexd by hand on a virtual controller: btvirt serves the controller, socat gives it a
# pty that the Bluetooth user (1002) may open, vexd starts as root, drops to that user,
# brings the controller up, switches Bluetooth off and on with SIGUSR2 and ends on SIGTERM.
# Everything lives in a temporary platform tree, removed at the end (VEX_RECIPE_KEEP=1
# keeps it); btvirt gets a private /tmp for its fixed socket path and vexd a network
# namespace of its own. Run it as root from the top of the tree, after a build.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" = 0 ] || { echo "run it as root: vexd starts as root and drops to uid 1002"; exit 1; }

RECIPE_WAIT=20
. scripts/recipes/platform-tree.bash
need_bt_user_reach
getprop() { build/tools/getprop/getprop "$@"; }
# Waits (at most 20 s) for a property to read VALUE. A property file has no line end for
# wait_for to see, so this one looks again every 0.1 s.
wait_prop() {
  for _ in $(seq 200); do [ "$(getprop "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "$1 is '$(getprop "$1")', not '$2', after 20 s; the log ends:"; tail -n 20 "$PLATFORM_LOG"; exit 1
}

# The tree: vexd writes properties, wake locks and the log as uid 1002 after its drop.
mkdir -p "$PLATFORM_ROOT/dev/__properties__" "$PLATFORM_ROOT/sys/power"
: >"$PLATFORM_ROOT/sys/power/wake_lock"; : >"$PLATFORM_ROOT/sys/power/wake_unlock"
: >"$PLATFORM_ROOT/dev/bthid"; : >"$PLATFORM_LOG"
chmod 755 "$PLATFORM_ROOT"
chown -R 1002:1002 "$PLATFORM_ROOT/dev" "$PLATFORM_ROOT/sys" "$PLATFORM_LOG"

# btvirt in a private mount namespace (its socket is /tmp/bt-server-bredr there), reached
# through /proc/PID/root.
unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec btvirt -s' \
  >"$PLATFORM_ROOT/btvirt.out" 2>&1 &
btvirt=$!; pids+=($btvirt)
sock=/proc/$btvirt/root/tmp/bt-server-bredr
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done

# The controller's pty, owned by the Bluetooth user so that vexd can open it after its drop.
socat "PTY,link=$PLATFORM_ROOT/dev/ttyBT0,raw,echo=0,user=1002,mode=600" "UNIX-CONNECT:$sock" &
pids+=($!)
for _ in $(seq 100); do [ -e "$PLATFORM_ROOT/dev/ttyBT0" ] && break; sleep 0.1; done

unshare -n build/adaptation/main/vexd -hp "$PLATFORM_ROOT/dev/ttyBT0" -hb 921600 \
  >"$PLATFORM_ROOT/vexd.out" 2>&1 &
pids+=($!)
wait_prop service.zelk.bt.srv_active 1   # the bring-up is done
vexd=$(getprop service.zelk.bt.vexd_pid)
echo "vexd $vexd is up: srv_active $(getprop service.zelk.bt.srv_active), running as uid $(stat -c %u /proc/$vexd)"

kill -USR2 "$vexd"   # soft off: Bluetooth goes off, the daemon keeps running
wait_for "$PLATFORM_LOG" "BTA Disabled now"
echo "after SIGUSR2: $(grep -m 1 -o 'zor_main_soft_onoff_handler:BTA Disabled now' "$PLATFORM_LOG")"

kill -TERM "$vexd"   # orderly stop
wait_for "$PLATFORM_LOG" "### shutdown done ###"
echo "after SIGTERM: vexd_pid $(getprop service.zelk.bt.vexd_pid), srv_active $(getprop service.zelk.bt.srv_active)"
grep -m 5 -E "USERIAL_Open|GKI_run |shutdown done" "$PLATFORM_LOG"

#!/bin/bash
# The recipes and the demo from a checkout and a build tree below a folder of mode 0700, as
# a clone in a home directory: both are bind-mounted there in a mount namespace of this
# test's own, so the paths the recipes see are the private ones.
#   private_checkout.sh SOURCE_DIR BUILD_DIR
set -eu
[ $# = 2 ] || { echo "usage: private_checkout.sh SOURCE_DIR BUILD_DIR"; exit 2; }
[ "${VEX_PRIVATE_NS:-}" = 1 ] || exec env VEX_PRIVATE_NS=1 unshare -m --propagation private bash "$0" "$@"
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
HOME_DIR=$(mktemp -d /tmp/vex-home.XXXXXX)
chmod 700 "$HOME_DIR"
# Only empty folders are removed: never anything below a mount that failed to come off.
trap 'umount "$HOME_DIR/src" "$HOME_DIR/build" 2>/dev/null; rmdir "$HOME_DIR/src" "$HOME_DIR/build" "$HOME_DIR"' EXIT
mkdir "$HOME_DIR/src" "$HOME_DIR/build"
mount --bind "$SRC" "$HOME_DIR/src"
mount --bind "$BUILD" "$HOME_DIR/build"
echo "checkout at $HOME_DIR/src, build tree at $HOME_DIR/build ($HOME_DIR: mode $(stat -c %a "$HOME_DIR"))"
python3 "$HOME_DIR/src/tests/system/recipes/run_recipes.py" --source "$HOME_DIR/src" --build "$HOME_DIR/build"
bash "$HOME_DIR/src/scripts/demo" --no-build --build "$HOME_DIR/build" >"$HOME_DIR.demo.log" 2>&1 ||
  { tail -n 5 "$HOME_DIR.demo.log"; echo "FAIL: the demo from the private checkout (log: $HOME_DIR.demo.log)"; exit 1; }
grep -m1 '^demo: all' "$HOME_DIR.demo.log"
rm -f "$HOME_DIR.demo.log"

#!/usr/bin/env bash
# scripts/test's reporting on small trees: a ctest run with passing and failing tests and a
# build that fails. The closing lines must name each failure with its tree, keep the build
# log, and end with the one count line, alone.
#   test_report_check.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; echo "---- report"; cat "$work/report"; exit 1; }

# A tree whose ctest has one passing and two failing tests (a dot in one name).
mkdir tests-tree
cat >tests-tree/CTestTestfile.cmake <<'CT'
add_test(good_one "true")
add_test(bad.one "false")
add_test(bad_two "false")
CT
# A source folder whose configure fails.
mkdir broken
echo 'message(FATAL_ERROR "the configure step fails here")' >broken/CMakeLists.txt

jobs=2
source "$src/scripts/test_report.sh"
{
  run_ctest tests-tree
  cd broken && build ../broken-build2; cd ..
  report_close 3 1
} >"$work/report" 2>&1

last=$(tail -n 1 "$work/report")
closing=$(tail -n 6 "$work/report")   # here-strings below: grep -q in a pipe would SIGPIPE its writer
[ "$last" = "4 passed, 4 failed" ] || fail "last line is '$last'"
grep -qx "tests-tree: bad.one (Failed)" <<<"$closing" || fail "bad.one not named"
grep -qx "tests-tree: bad_two (Failed)" <<<"$closing" || fail "bad_two not named"
grep -qx "../broken-build2: the build (log ../broken-build2/build.log)" <<<"$closing" ||
  fail "the failed build not named"
grep -q "the configure step fails here" broken-build2/build.log || fail "build log not kept"
[ "$status" = 1 ] || fail "status $status"

# The same through the side-by-side halves: a ctest run in the background tallied after it,
# and a background build that fails, joined.
status=0; failures=(); passed=0; failed=0
{
  ctest_run tests-tree >/dev/null &
  bg=$!
  cd broken && build_start ../broken-build3; cd ..
  wait "$bg"
  ctest_tally tests-tree
  cd broken && { build_join ../broken-build3 || true; }; cd ..
  report_close
} >"$work/report2" 2>&1
last=$(tail -n 1 "$work/report2")
closing=$(tail -n 6 "$work/report2")
[ "$last" = "1 passed, 3 failed" ] || { cat "$work/report2"; fail "side by side: last line is '$last'"; }
grep -qx "tests-tree: bad.one (Failed)" <<<"$closing" || fail "side by side: bad.one not named"
grep -qx "../broken-build3: the build (log ../broken-build3/build.log)" <<<"$closing" ||
  fail "side by side: the failed background build not named"
grep -q "the configure step fails here" broken-build3/build.log || fail "background build log not kept"
[ "$status" = 1 ] || fail "side by side: status $status"
echo "ok: $(tail -n 5 "$work/report" | tr '\n' '|')"

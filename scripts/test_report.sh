# The reporting of scripts/test: builds and ctest runs that note every failure as
# "TREE: what", and the closing lines that list them above one count. Sourced by
# scripts/test; tests/system/recipes/test_report_check.sh runs it on small trees.
# Needs: jobs (parallel jobs).
source "$(dirname "${BASH_SOURCE[0]}")/build_progress.sh"
status=0
failures=()
passed=0
failed=0

# Configures and builds DIR (extra cmake args follow). The output goes to DIR/build.log,
# which stays there, with a progress line per tenth of the build; a failed build shows its
# end and is noted.
build() {
  local dir=$1; shift
  mkdir -p "$dir"
  local log="$dir/build.log"
  if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1 &&
     { cmake --build "$dir" -j "$jobs" ${build_target:+--target "$build_target"} 2>&1 |
         build_progress "$log" "$dir"; [ "${PIPESTATUS[0]}" -eq 0 ]; }; then
    echo "built $dir (log: $dir/build.log)"
    return 0
  fi
  tail -n 40 "$log"
  echo "build of $dir FAILED (log kept: $dir/build.log)"
  failures+=("$dir: the build (log $dir/build.log)")
  status=1
  failed=$((failed + 1))
  return 1
}

# Runs ctest in DIR (extra ctest args follow) into DIR/ctest.log; adds its counts and
# notes each failed test by name.
run_ctest() {
  ctest_run "$@" | cat
  ctest_tally "$1"
}

# The two halves of run_ctest, so that two trees can run side by side: ctest_run writes
# DIR/ctest.log (and its output) and its exit code to DIR/ctest.rc; ctest_tally, in the
# reporting shell, adds the counts and names of that log.
ctest_run() {
  local dir=$1; shift
  rm -f "$dir/ctest.rc"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@") 2>&1 | tee "$dir/ctest.log"
  echo "${PIPESTATUS[0]}" >"$dir/ctest.rc"
}
ctest_tally() {
  local dir=$1
  [ "$(cat "$dir/ctest.rc" 2>/dev/null)" = 0 ] || status=1
  local f t
  read -r f t <<<"$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' \
                     "$dir/ctest.log" | tail -n 1)"
  if [ -z "${t:-}" ]; then
    failures+=("$dir: ctest gave no count (log $dir/ctest.log)")
    status=1
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + t - f)); failed=$((failed + f))
  local name
  while read -r name; do
    [ -n "$name" ] && failures+=("$dir: $name")
  done < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{s/^[[:space:]]*[0-9]* - //p}' \
             "$dir/ctest.log")
}

# A build in the background, for a build that can run while tests do: build_start DIR ARGS
# starts it (its output kept in DIR/build.out), build_join DIR waits for it, prints that output
# and notes a failure as build does; it returns build's status.
declare -A build_pids=()
# build_nice=N lowers the build's priority by N.
build_start() {
  local dir=$1
  mkdir -p "$dir"
  ( [ -n "${build_nice:-}" ] && renice -n "$build_nice" -p "$BASHPID" >/dev/null
    build "$@" >"$dir/build.out" 2>&1 ) &
  build_pids[$dir]=$!
}
build_join() {
  local dir=$1 rc=0
  wait "${build_pids[$dir]}" || rc=$?
  cat "$dir/build.out" 2>/dev/null; rm -f "$dir/build.out"
  [ "$rc" = 0 ] && return 0
  failures+=("$dir: the build (log $dir/build.log)")
  status=1
  failed=$((failed + 1))
  return 1
}

# The closing lines: every failure by tree and name, then one count over everything that
# ran, alone on the very last line. Extra counts (passed failed) may be given.
report_close() {
  passed=$((passed + ${1:-0})); failed=$((failed + ${2:-0}))
  echo
  if [ "${#failures[@]}" -gt 0 ]; then
    echo "== failed"
    printf '%s\n' "${failures[@]}"
  else
    echo "== nothing failed"
  fi
  echo "$passed passed, $failed failed"
}

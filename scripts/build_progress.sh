# Sourced by scripts/demo and scripts/test_report.sh. build_progress LOG [LABEL] reads cmake's
# build output, appends it to LOG and prints a line each time the build passes another tenth,
# with the target just built, so that the minutes of a build are not silent.
build_progress() {
  awk -v step=10 -v label="${2:-build}" '
    { print >> out }
    match($0, /^\[ *[0-9]+%\] Built target /) {
      pct = substr($0, 2, index($0, "%") - 2) + 0
      if (pct >= nextp) {
        printf "   %s %3d%%  %s\n", label, pct, substr($0, RSTART + RLENGTH); fflush()
        while (nextp <= pct) nextp += step
      }
    }' out="$1"
}

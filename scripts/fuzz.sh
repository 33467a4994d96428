#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one on
# a copy of its seed corpus. Usage: scripts/fuzz.sh [seconds per target]
# [target names...]; the default is 60 s each for every target. New inputs
# stay in build-fuzz/corpus; crashes land in build-fuzz/artifacts (keep one
# as a regression case in fuzz/corpus/<target> once it is fixed).
# VAKT_FUZZ_OPT sets the optimisation flags (CI builds with "-O0 -g0");
# VAKT_FUZZ_JOBS the build's jobs and how many targets fuzz at once (the
# number of cores by default).
# fuzz/targets/<target>.options, when there is one, holds more libFuzzer
# options for that target's fuzzing run (such as -max_len=N), on one line.
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | *[!0-9]*) [ -z "${1:-}" ] || { echo "fuzz.sh: $1 is no number of seconds" >&2; usage >&2; exit 2; } ;;
esac
for t in "${@:2}"; do
  [ -f "$(dirname "$0")/../fuzz/targets/${t}_fuzz.cpp" ] || { echo "fuzz.sh: no fuzz target $t" >&2; usage >&2; exit 2; }
done
cd "$(dirname "$0")/.."
top=$(pwd)  # the engine targets change their working directory
seconds=${1:-60}
shift || true
jobs=${VAKT_FUZZ_JOBS:-$(nproc)}
opt=${VAKT_FUZZ_OPT:--O1 -g1}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVAKT_FUZZ=ON -DVAKT_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers

targets=("$@")
all=0
if [ ${#targets[@]} -eq 0 ]; then
  all=1
  for f in fuzz/targets/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

out=$top/build-fuzz
mkdir -p "$out"/artifacts
# One target's regression inputs, which must pass, then its fuzzing run; its
# verdict goes to build-fuzz/<target>.result.
fuzz_one() {
  local t=$1 work=$out/corpus/$1 seeds=$top/fuzz/corpus/$1 options=()
  mkdir -p "$work"
  if [ -f fuzz/targets/"$t".options ]; then
    read -r -a options <fuzz/targets/"$t".options
  fi
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       "$out"/fuzz/fuzz_"$t" -runs=0 -artifact_prefix="$out"/artifacts/"$t"- "$seeds" \
         >"$out"/"$t".log 2>&1 ||
     ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       "$out"/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
         -artifact_prefix="$out"/artifacts/"$t"- -print_final_stats=1 \
         ${options[@]+"${options[@]}"} "$work" "$seeds" >>"$out"/"$t".log 2>&1; then
    echo failed >"$out"/"$t".result
  else
    grep -o 'stat::number_of_executed_units: *[0-9]*' "$out"/"$t".log | tail -1 | grep -o '[0-9]*$' \
      >"$out"/"$t".result
  fi
}

# Each run is one process on one core: as many at once as there are jobs,
# each still fuzzing its full seconds.
ran=()
for t in "${targets[@]}"; do
  # Of all targets, one the configuration leaves out (the Java one without
  # a JDK) is skipped; a target named on the command line must be there.
  if [ ! -x "$out"/fuzz/fuzz_"$t" ] && [ "$all" = 1 ]; then
    echo "fuzz_$t: not built, left out"
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  rm -f "$out"/"$t".result
  fuzz_one "$t" &
  ran+=("$t")
done
wait
failed=0
for t in ${ran[@]+"${ran[@]}"}; do
  result=$(cat "$out"/"$t".result 2>/dev/null || echo failed)
  if [ "$result" = failed ]; then
    echo "fuzz_$t FAILED (build-fuzz/$t.log):"
    tail -40 "$out"/"$t".log
    failed=1
  else
    echo "fuzz_$t: $result runs"
  fi
done
exit $failed

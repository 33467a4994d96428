#!/usr/bin/env bash
# Builds everything and runs every test: once in a normal build, then once
# under AddressSanitizer and UndefinedBehaviorSanitizer, the stress tests
# under ThreadSanitizer and each fuzz target for a few seconds
# (VAKT_NO_SANITIZE=1 skips the sanitizer passes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300

# Benchmarks run as a smoke test: a few iterations each, no timing verdict.
for b in build/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.01
done

if [ "${VAKT_NO_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVAKT_SANITIZE=ON -DVAKT_BENCH=OFF
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600

  # Only the stress test, in a tree of its own: a report fails the run.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAKT_TSAN=ON -DVAKT_BENCH=OFF
  cmake --build build-tsan -j"$jobs" --target test_Core_ARM_engine_policies_stress
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build-tsan/tests/Core/ARM/engine/policies/stress/test_Core_ARM_engine_policies_stress

  # Every fuzz target on its corpus and a few seconds of fuzzing; a crash fails the run.
  VAKT_FUZZ_JOBS=$jobs VAKT_FUZZ_OPT="-O0 -g0" bash scripts/fuzz.sh 3
fi

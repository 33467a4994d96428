#!/usr/bin/env bash
# Usage: bash scripts/test.sh [--help]
# Builds everything and runs every test (as root on a fresh machine):
#  1. the optimised build of every deliverable, as the first command builds
#     them, and the benchmarks once as a smoke run;
#  2. the 32-bit client libraries, installed for the installed-tree test
#     (where Debian's i386 packages install), and the Windows deliverables
#     linked for x64 and x86 and their tests run under Wine (where Debian's
#     mingw-w64 and Wine install; x86 only where the kernel runs 32-bit code);
#  3. every test under AddressSanitizer and UndefinedBehaviorSanitizer;
#  4. the stress test under ThreadSanitizer;
#  5. each fuzz target on its corpus and for a few seconds.
# VAKT_NO_SANITIZE=1 runs the tests in the optimised build instead and skips
# 3 to 5.
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "") ;;
  *) echo "test.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
# Each stage's time and the CPU time of what it ran (user and system, of
# the processes it waited for) are printed at the end: where a slow machine
# spends them.
stage_name=
stage_start=$SECONDS
stages=()
times_file=$(mktemp)
# The CPU seconds of the processes ended so far, in cpu_seconds; the
# builtin runs in this shell, which a command substitution would not.
cpu_seconds=0
cpu_now() {
  times >"$times_file"
  cpu_seconds=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}
stage_cpu=0
stage() {
  cpu_now
  [ -z "$stage_name" ] || stages+=("$stage_name: $((SECONDS - stage_start)) s, CPU $((cpu_seconds - stage_cpu)) s")
  stage_name=$1
  stage_start=$SECONDS
  stage_cpu=$cpu_seconds
}
trap 'stage ""; printf "test.sh: %s\n" "${stages[@]}" "total: $SECONDS s, CPU $cpu_seconds s" >&2; rm -f "$times_file"' EXIT
stage packages
bash scripts/install-deps.sh
jobs=$(nproc)
# Most end-to-end cases wait on other processes more than they compute.
test_jobs=$((jobs * 2))
sanitize=1
[ "${VAKT_NO_SANITIZE:-0}" = 1 ] && sanitize=0
plain_tests=OFF
[ $sanitize = 0 ] && plain_tests=ON

# A compiler cache, where one is installed, serves later runs on this
# machine; paths are taken relative to the clone, so any clone shares it.
cache=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# lld, where installed, links the native trees in a fraction of the default
# linker's CPU; the 32-bit tree keeps its toolchain's flags.
ld=
command -v ld.lld >/dev/null && ld=-fuse-ld=lld
link=(-DCMAKE_EXE_LINKER_FLAGS=$ld -DCMAKE_SHARED_LINKER_FLAGS=$ld -DCMAKE_MODULE_LINKER_FLAGS=$ld)

# The first command's optimisation, without the debug information that only
# slows this tree's build.
opt=("${cache[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG"
     -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG")
stage build
cmake -S . -B build "${opt[@]}" "${link[@]}" -DVAKT_TESTS=$plain_tests
cmake --build build -j"$jobs"
stage benchmarks
for b in build/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.01
done

stage i386
i386_prefix=
if bash scripts/install-deps.sh i386; then
  cmake -S . -B build-i386 "${opt[@]}" -DVAKT_CLIENT_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake -DCMAKE_INSTALL_LIBDIR=lib32
  cmake --build build-i386 -j"$jobs" --target librespmeter4 librespmeter
  i386_prefix=$PWD/build-i386/prefix
  rm -rf "$i386_prefix"
  cmake --install build-i386 --prefix "$i386_prefix" --component vakt-client
else
  echo "no i386 packages here: the 32-bit client libraries are left out" >&2
fi
export VAKT_I386_PREFIX=$i386_prefix

stage windows
if bash scripts/install-deps.sh windows; then
  # Both architectures at once, each on half the cores.
  win_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
  win_start=$(date +%s)
  mkdir -p build-win64 build-win32
  VAKT_JOBS=$win_jobs bash scripts/windows-build.sh x64 build-win64 > build-win64/build.log 2>&1 & win64=$!
  # The x86 tests are built only where Wine's 32-bit loader runs.
  x86_tests=ON
  /usr/lib/wine/wine --version >/dev/null 2>&1 || x86_tests=OFF
  VAKT_TESTS=$x86_tests VAKT_JOBS=$win_jobs bash scripts/windows-build.sh x86 build-win32 > build-win32/build.log 2>&1 &
  win32=$!
  win_rc=0
  wait $win64 || { tail -n 50 build-win64/build.log >&2; win_rc=1; }
  wait $win32 || { tail -n 50 build-win32/build.log >&2; win_rc=1; }
  [ $win_rc = 0 ] || { echo "the Windows build failed" >&2; exit 1; }
  win_built=$(date +%s)
  bash scripts/windows-test.sh x64 build-win64
  bash scripts/windows-test.sh x86 build-win32
  echo "Windows: built in $((win_built - win_start)) s, Wine tests in $(( $(date +%s) - win_built )) s"
else
  echo "no mingw-w64 or Wine here: the Windows deliverables are not built" >&2
fi

if [ $sanitize = 0 ]; then
  stage tests
  ctest --test-dir build -j"$test_jobs" --output-on-failure --timeout 300
  exit 0
fi

stage memory
# The engine's resident size under floods and 10,000 short clients is
# measured on the optimised engine: under AddressSanitizer it is mostly the
# sanitizer's own.
cmake -S . -B build -DVAKT_TESTS=ON >/dev/null
cmake --build build -j"$jobs" --target test_fault_memory
ctest --test-dir build -R '^Floods/ChannelMemory|^ShortClients' --output-on-failure --timeout 900

stage "asan build"
# Little debug information keeps the build and its links short.
# A sanitized executable holds hundreds of thousands of addresses in its
# checks' data, which a position-independent one relocates at each start:
# at a fixed address, each of the thousands of processes the tests start
# skips that (0.15 CPU-s and 40% of the page faults of a short case).
cmake -S . -B build-asan "${cache[@]}" "${link[@]}" -DCMAKE_EXE_LINKER_FLAGS="$ld -no-pie" -DCMAKE_BUILD_TYPE=Debug -DVAKT_SANITIZE=ON -DVAKT_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
cmake --build build-asan -j"$jobs"
stage "asan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$test_jobs" --output-on-failure --timeout 600

stage tsan
# Only the stress test, in a tree of its own: a report fails the run.
cmake -S . -B build-tsan "${cache[@]}" "${link[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAKT_TSAN=ON -DVAKT_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build build-tsan -j"$jobs" --target test_Core_ARM_engine_policies_stress
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build-tsan/tests/Core/ARM/engine/policies/stress/test_Core_ARM_engine_policies_stress

stage fuzz
if [ -f scripts/fuzz.sh ]; then
  # Every fuzz target on its corpus and a few seconds of fuzzing; a crash fails the run.
  bash scripts/install-deps.sh fuzz
  VAKT_FUZZ_JOBS=$jobs VAKT_FUZZ_OPT="-O0 -g0" bash scripts/fuzz.sh 3
fi

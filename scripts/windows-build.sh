#!/usr/bin/env bash
# Links the Windows deliverables with Debian's mingw-w64 cross compiler:
#   bash scripts/windows-build.sh <x86|x64> <build dir>
# leaves RespMeter32.dll, libDRAVO32.dll, svcstate.exe, sleeptool.exe,
# respcontrol.dll, respcli.dll and respjava4.dll (x86) or respjava4_64.dll
# (x64) (and, unless VAKT_TESTS=OFF, the Wine test programs) in
# <build dir>/bin with the compiler's runtime DLLs beside them.
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
arch=${1:-}
dir=${2:-}
case "$arch" in
  x86 | x64) ;;
  *) echo "usage: windows-build.sh <x86|x64> <build dir>" >&2; exit 2 ;;
esac
[ -n "$dir" ] || { echo "usage: windows-build.sh <x86|x64> <build dir>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
cache=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" "${cache[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVAKT_TESTS="${VAKT_TESTS:-ON}" >/dev/null
cmake --build "$dir" -j"${VAKT_JOBS:-$(nproc)}"

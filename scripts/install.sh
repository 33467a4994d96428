#!/usr/bin/env bash
# Builds and installs the engine, the libraries, their headers, pkg-config
# files and the samples under a prefix (default /usr/local):
#   bash scripts/install.sh [PREFIX]
# With VAKT_I386=1 the 32-bit client libraries (librespmeter4, librespmeter)
# are built too and go to PREFIX/lib32, with their own pkg-config files
# (needs Debian's i386 multiarch packages, which this installs as root).
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "install.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "install.sh: one PREFIX at most" >&2; usage >&2; exit 2; }
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs" --target deliverables
cmake --install build --prefix "$prefix"

if [ "${VAKT_I386:-0}" = 1 ]; then
  bash scripts/install-deps.sh i386
  cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake -DCMAKE_INSTALL_LIBDIR=lib32 \
    -DVAKT_CLIENT_ONLY=ON
  cmake --build build-i386 -j"$jobs" --target librespmeter4 librespmeter
  cmake --install build-i386 --prefix "$prefix" --component vakt-client
fi
echo "installed under $prefix"

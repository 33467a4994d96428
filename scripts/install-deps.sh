#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root).
# With the argument i386: the multiarch packages of the 32-bit client build;
# with fuzz: clang and its fuzzer runtime; with windows: the mingw-w64 cross
# compilers that link the Windows deliverables, the googletest sources their
# tests are built from and Wine (x64, and x86 on the i386 architecture) that
# runs them.
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | i386 | fuzz | windows) [ $# -le 1 ] || { echo "install-deps.sh: one argument at most" >&2; usage >&2; exit 2; } ;;
  *) echo "install-deps.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev libssl-dev python3 openjdk-17-jdk-headless lld)
if [ "${1:-}" = i386 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386; apt-get update; }
  pkgs=(g++-multilib libicu-dev:i386 libssl-dev:i386)
elif [ "${1:-}" = fuzz ]; then
  pkgs=(clang libclang-rt-14-dev)
elif [ "${1:-}" = windows ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || { dpkg --add-architecture i386; apt-get update; }
  pkgs=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64 wine32:i386)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

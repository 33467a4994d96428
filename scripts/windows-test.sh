#!/usr/bin/env bash
# Runs the Wine tests of a Windows build (scripts/windows-build.sh) in a
# throw-away Wine prefix:
#   bash scripts/windows-test.sh <x86|x64> <build dir>
# Exits 0 with a message, running nothing, where Wine cannot run that
# architecture's programs (no Wine, or a kernel that refuses 32-bit code).
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
arch=${1:-}
dir=${2:-}
case "$arch" in
  x64) loader=/usr/lib/wine/wine64 ;;
  x86) loader=/usr/lib/wine/wine ;;
  *) echo "usage: windows-test.sh <x86|x64> <build dir>" >&2; exit 2 ;;
esac
if [ ! -x "$loader" ]; then
  echo "windows-test: no $loader here: the $arch Windows programs are built but not run" >&2
  exit 0
fi
# Wine's 32-bit loader is a 32-bit Linux program.
if ! "$loader" --version >/dev/null 2>&1; then
  echo "windows-test: this kernel refuses $arch Wine ($loader does not start): the $arch Windows programs are built but not run" >&2
  exit 0
fi
prefix=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ "$arch" = x64 ] && export WINEARCH=win64
server=/usr/lib/wine/wineserver
[ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
export WINESERVER=$server WINELOADER=$loader
cleanup() { "$server" -k 2>/dev/null || true; rm -rf "$prefix"; }
trap cleanup EXIT
start=$(date +%s)
"$server" -p
"$loader" wineboot -i >/dev/null 2>&1 || true
# The set-up leaves a second service control manager behind, and programs
# would be answered by either; a plain start of the made prefix has one.
"$server" -k
"$server" -w
# One server for every test program of the run.
"$server" -p
"$loader" wineboot >/dev/null 2>&1 || true
booted=$(date +%s)
# A program that did not end after its cases is described here
# (scripts/windows-run-test.sh); its cases' result stands.
export VAKT_WINE_REPORTS=$dir/wine-reports
rm -rf "$VAKT_WINE_REPORTS"
rc=0
ctest --test-dir "$dir" -j"${VAKT_JOBS:-4}" --output-on-failure --timeout 300 || rc=$?
for report in "$VAKT_WINE_REPORTS"/*.txt; do
  if [ -f "$report" ]; then cat "$report" >&2; fi
done
echo "windows-test: $arch: prefix made in $((booted - start)) s, tests ran in $(( $(date +%s) - booted )) s"
exit $rc

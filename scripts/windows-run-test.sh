#!/usr/bin/env bash
# Runs one Wine test program for ctest:
#   bash scripts/windows-run-test.sh <seconds> <loader> <program> [arguments]
# The program's output goes through a file, not ctest's pipe: a Wine process
# the program started is not its Unix child and may outlive it, and ctest
# would wait for it to close the pipe. A program that printed its cases'
# summary and has not ended VAKT_WINE_GRACE seconds (default 60) later is
# described (its processes and threads, on the error stream and in
# $VAKT_WINE_REPORTS/<program>.txt when that is set), stopped, and the run
# ends with its cases' result; one not done by <seconds> is described,
# stopped, and fails.
set -uo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -uo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
if [ $# -lt 3 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: windows-run-test.sh <seconds> <loader> <program> [arguments]" >&2
  exit 2
fi
limit=$1
loader=$2
shift 2
program=$(basename -- "$1")
grace=${VAKT_WINE_GRACE:-60}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Wine's loader becomes the program: this pid is the program's own.
"$loader" "$@" >"$out" 2>&1 </dev/null &
pid=$!

# The processes of this run's Wine prefix, each thread with what it waits in.
describe() {
  echo "windows-run-test: $program $1; the processes of its Wine prefix:"
  local p
  for p in $(ps -e -o pid=); do
    # Not this script itself.
    if [ "$p" = $$ ] || [ "$p" = "$BASHPID" ]; then continue; fi
    if [ "$p" != "$pid" ]; then
      [ -n "${WINEPREFIX:-}" ] || continue
      tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    fi
    echo "  $p $(ps -o etimes=,stat= -p "$p" 2>/dev/null | tr -s ' ') $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")"
    local t
    for t in /proc/"$p"/task/*; do
      echo "    thread ${t##*/} $(cut -d' ' -f3 "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
    done
  done
  if command -v gdb >/dev/null; then
    echo "  its Unix stacks:"
    timeout 20 gdb -p "$pid" -batch -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)' | sed 's/^/    /'
  fi
}

report() {
  local text
  text=$(describe "$1")
  echo "$text" >&2
  if [ -n "${VAKT_WINE_REPORTS:-}" ]; then
    mkdir -p "$VAKT_WINE_REPORTS"
    echo "$text" >"$VAKT_WINE_REPORTS/$program.txt"
  fi
}

start=$SECONDS
summary_at=
rc=
while :; do
  # Woken by the program's end at once, else once a second to look at it.
  sleep 1 &
  nap=$!
  wait -n -p finished "$pid" "$nap"
  status=$?
  if [ "$finished" = "$pid" ]; then
    kill "$nap" 2>/dev/null
    wait "$nap" 2>/dev/null
    rc=$status
    break
  fi
  if [ -z "$summary_at" ] && grep -q '^\[==========\] .* ran\.' "$out"; then
    summary_at=$SECONDS
  fi
  if [ -n "$summary_at" ] && [ $((SECONDS - summary_at)) -ge "$grace" ]; then
    report "did not end $grace s after its cases"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # The cases' own result: every one passed, none failed.
    if grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then rc=0; else rc=1; fi
    break
  fi
  if [ $((SECONDS - start)) -ge "$limit" ]; then
    report "was not done in $limit s"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rc=1
    break
  fi
done
cat "$out"
exit "$rc"

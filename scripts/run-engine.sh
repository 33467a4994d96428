#!/usr/bin/env bash
# Usage: bash scripts/run-engine.sh [PN=<port>] [NOAGGPERSIST] [NOINSTPERSIST] [STSL=<level>] [--help]
# Shows the system at work (as root on a fresh machine): installs what is
# needed, builds what `cmake --install` delivers (the engine, the libraries,
# the sample programs and the management program respmanage; incrementally
# on later runs), starts
# respengine in the background with its root directory ./run/root (override
# with VAKT_ROOT) unless it runs already, adds through the control library
# an edge policy that measures the samples' transactions, runs both sample
# programs unattended against it, has the engine upload what it measured and
# tells how many transactions it measured and in which files their data
# lies. The engine keeps running; the last line says how to stop it.
# The logging set-up the engine reads lies beside the root in ../config. With
# VAKT_SYSROOT set, the fixed system paths (the IPC directory /var/vakt, the
# common log directory) go below it and nothing else outside the checkout is
# touched. With VAKT_BUILD naming a build tree that holds the programs
# already, nothing is installed or built. Extra arguments go to the engine
# (PN=port, NOAGGPERSIST, NOINSTPERSIST, STSL=level).
set -euo pipefail
# The usage is the comment above.
usage() { sed -n '2,/^set -euo pipefail/{/^#/s/^# \{0,1\}//p}' "$0"; }
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    PN=* | NOAGGPERSIST | NOINSTPERSIST | STSL=*) ;;
    *) echo "run-engine.sh: $arg is no argument of the engine's (PN=, NOAGGPERSIST, NOINSTPERSIST, STSL=)" >&2
       usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
build=${VAKT_BUILD:-}
if [ -z "$build" ]; then
  bash scripts/install-deps.sh
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  build=$PWD/build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" > /dev/null
  cmake --build "$build" -j"$(nproc)" --target deliverables
fi
engine=$build/src/Core/ARM/engine/main/respengine
samples=$build/src/samples

root=${VAKT_ROOT:-$PWD/run/root}
root=${root%/}
mkdir -p "$root/wvd"
root=$(cd "$root" && pwd)
run=$(dirname "$root")
sysroot=${VAKT_SYSROOT:-}
mkdir -p "$run/config"

# The engine's logging set-up, the shipped one: it does not start without it.
props=$run/config/respengine-logging.properties
if [ ! -f "$props" ]; then
  cp config/respengine-logging.properties "$props"
fi

# The IPC directory every local application reaches the engine through.
mkdir -p "$sysroot/var/vakt"
chmod u+rwx,go+rx "$sysroot/var/vakt"

trace=$sysroot/var/norvale/kestrana/common/KQX/logs/${ARM_AGENT_PREFIX:+$ARM_AGENT_PREFIX/}trace-respengine.log
pidfile=$run/respengine.pid
ready="Engine initialized with return code: 0"

running() {
  local pid
  pid=$(cat "$pidfile" 2> /dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null && tr '\0' ' ' < "/proc/$pid/cmdline" | grep -qF "RD=$root "
}

if running; then
  echo "respengine already runs (pid $(cat "$pidfile")) with root $root"
else
  mark=$(stat -c %s "$trace" 2> /dev/null || echo 0)
  (cd "$run" && exec nohup "$engine" "HN=$(hostname)" "RD=$root" "MS=00000000000000000000000000000001" \
    "MA=00000000000000000000000000000002" "ICU_DATA=/usr/share/icu" "$@" \
    > "$run/respengine.out" 2>&1 < /dev/null) &
  pid=$!
  echo "$pid" > "$pidfile"
  # Ready once the trace says so; an engine that refuses to start exits at
  # once and says why on its standard error.
  for _ in $(seq 300); do
    if tail -c +"$((mark + 1))" "$trace" 2> /dev/null | grep -q "$ready"; then break; fi
    if ! kill -0 "$pid" 2> /dev/null; then break; fi
    sleep 0.1
  done
  if ! tail -c +"$((mark + 1))" "$trace" 2> /dev/null | grep -q "$ready"; then
    if kill -0 "$pid" 2> /dev/null; then
      # Never stopped here: it may be slow, and it may serve clients already.
      echo "respengine (pid $pid) has not traced \"$ready\" within 30 s; it is left running." >&2
      echo "Its output: $run/respengine.out; its trace: $trace; stop it: kill $pid" >&2
      exit 1
    fi
    status=0
    wait "$pid" || status=$?
    rm -f "$pidfile"
    refusal=$(grep -m1 '^respengine: ' "$run/respengine.out" 2> /dev/null || true)
    if [ -n "$refusal" ]; then
      echo "$refusal" >&2
    else
      echo "respengine did not start (exit status $status); its output:" >&2
      tail -n 5 "$run/respengine.out" >&2 2> /dev/null || true
    fi
    exit 1
  fi
  echo "respengine started (pid $pid) with root $root"
fi

# The edge policy that measures both samples' transactions (added on every
# run the engine lacks it: it keeps no policy across a restart; an engine
# that has it keeps it as it is, and its aggregates of the hour go on).
policy=1
"$samples/respmanage" policy "$policy" 'Arm[24]Test_App' 'Arm[24]Test_Trans'

# Both samples once, unattended.
rc4=0
"$samples/resptest4" /ap > "$run/resptest4.out" 2>&1 || rc4=$?
rc2=0
"$samples/resptest" /ap > "$run/resptest.out" 2>&1 || rc2=$?
echo "resptest4 (ARM 4.0) exited $rc4, resptest (ARM 2.0) exited $rc2; their output: $run/resptest4.out, $run/resptest.out"

# Their starts, as the samples report the handles the engine gave them (the
# not-measured handle of each interface excepted).
count() { grep -cE "$1" "$2" || true; }
arm4=$(count 'arm_start_transaction +worked\. +tran_handle\[' "$run/resptest4.out")
arm4ignored=$(count 'tran_handle\[9223372036854775807\]' "$run/resptest4.out")
arm2=$(count 'arm_start worked\. +Start handle +\[' "$run/resptest.out")
arm2ignored=$(count 'Start handle +\[2147483647\]' "$run/resptest.out")
measured=$((arm4 - arm4ignored + arm2 - arm2ignored))
dat=$root/Zmr/.Dat
echo "engine trace: $trace ($(wc -l < "$trace") lines; this run: $((arm4 + arm2)) transaction starts, $measured measured)"
# Their aggregates and instance records, forced to disk and moved to an
# upload directory of their own.
uploaded=0
if [ "$measured" -gt 0 ]; then
  "$samples/respmanage" upload "$root" "$policy" "$measured" || uploaded=$?
fi
registries=$(find "$dat" -maxdepth 1 -name '*.dat' -printf '%f ' 2> /dev/null)
echo "engine data: $dat (ARM 2.0 registries: ${registries:-none yet}; uploads in $dat/Upload)"
echo "engine settings: $root/wvd/vakt_ep.cfg; engine output: $run/respengine.out"
echo "Stop the engine: kill $(cat "$pidfile")"
[ "$rc4" -eq 0 ] && [ "$rc2" -eq 0 ] && [ "$measured" -gt 0 ] && [ "$uploaded" -eq 0 ]

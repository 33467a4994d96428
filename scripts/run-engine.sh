#!/usr/bin/env bash
# Installs what is needed, builds, and starts the measurement engine in the
# foreground (as root on a fresh machine). Its root directory is ./run/root
# (override with VAKT_ROOT); the logging set-up it reads lies beside it in
# ../config. With VAKT_SYSROOT set, the fixed system paths (the IPC
# directory /var/vakt, the common log directory) go below it and nothing
# else outside the checkout is touched. Extra arguments go to the engine
# (PN=port, NOAGGPERSIST, NOINSTPERSIST, STSL=level).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target respengine
engine=$PWD/build/src/Core/ARM/engine/main/respengine

root=${VAKT_ROOT:-$PWD/run/root}
root=${root%/}
run=$(dirname "$root")
sysroot=${VAKT_SYSROOT:-}
mkdir -p "$root/wvd" "$run/config"

# The engine's logging set-up: it does not start without it.
props=$run/config/respengine-logging.properties
if [ ! -f "$props" ]; then
  cat > "$props" <<'PROPS'
respengine.className=plx_basiclogger
respengine.listenerNames=file
respengine.level=DEBUG_MAX
file.className=plx_filehandler
PROPS
fi

# The IPC directory every local application reaches the engine through.
mkdir -p "$sysroot/var/vakt"
chmod u+rwx,go+rx "$sysroot/var/vakt"

logdir=$sysroot/var/norvale/kestrana/common/KQX/logs/${ARM_AGENT_PREFIX:+$ARM_AGENT_PREFIX/}
echo "respengine: root $root, log $run/vakt_engine.log and ${logdir}trace-respengine.log" >&2
cd "$run"
rc=0
"$engine" "HN=$(hostname)" "RD=$root" "MS=00000000000000000000000000000001" \
  "MA=00000000000000000000000000000002" "ICU_DATA=/usr/share/icu" "$@" || rc=$?
echo "respengine ended with status $rc" >&2
exit "$rc"

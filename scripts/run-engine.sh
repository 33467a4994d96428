#!/usr/bin/env bash
# Installs what is needed, builds, and starts the measurement engine in the
# foreground with a root directory under ./run (override with VAKT_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
engine=$(find build -type f -name respengine -perm -u+x | head -n 1)
if [ -z "$engine" ]; then
  echo "respengine is not built yet; the libraries and tests are in ./build" >&2
  exit 0
fi
root=${VAKT_ROOT:-$PWD/run}
mkdir -p "$root"
exec "$engine" "HN=$(hostname)" "RD=$root" "MS=00000000000000000000000000000001" \
  "MA=00000000000000000000000000000002" "ICU_DATA=/usr/share/icu" "$@"

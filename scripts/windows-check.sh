#!/usr/bin/env bash
# Compiles every source of the Windows deliverables (RespMeter32's client
# core, ARM 2.0 calls and Windows layer, libDRAVO32's script runtime, svcstate
# and sleeptool) and of the base libraries they link (national-language
# support, logging toolkit, base library, our POSIX-on-Windows layer) for
# Windows with Debian's mingw-w64 cross compiler. Syntax only: nothing is
# linked or run. The platform's headers are the cross compiler's, ICU's are
# Debian's libicu-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${VAKT_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "windows-check: no $cxx" >&2; exit 1; }

# ICU's headers alone, without the rest of the host's /usr/include.
icu=$(mktemp -d)
trap 'rm -rf "$icu"' EXIT
ln -s /usr/include/unicode "$icu/unicode"

mapfile -t incs < <(find include src plxlog -name '*.h' -printf '-I%h\n' | sort -u)
srcs=(src/Core/ARM/librespmeter/core/*.cpp src/Core/ARM/librespmeter/arm2/*.cpp
      src/Core/ARM/librespmeter/win/*.cpp src/tools/*.cpp src/tools/core/*.cpp src/tools/win/*.cpp)
mapfile -t -O ${#srcs[@]} srcs < <(find src/Windows/scriptmeter -name '*.cpp' | sort)
# Of the base library, the pieces only the engine links stay out: the System V
# queues, semaphores, shared memory and locks (the Windows ones are
# RespMeter32's own), sockets, directory listing, host data, the engine's log
# file and MD5 IDs (RespMeter32 links no OpenSSL).
ipc=src/Core/ARM/util/classlib/IPC
engine_only=("$ipc/" src/Core/ARM/util/classlib/Utility/CzelDirectory.cpp
             src/Core/ARM/util/classlib/Utility/CzelSystem.cpp src/Core/ARM/util/log/VAKTLogFile.cpp
             src/Core/ARM/util/md5/)
srcs+=("$ipc/CIPCUtils.cpp" src/Core/ARM/engine/model/CArm4ID.cpp)
mapfile -t -O ${#srcs[@]} srcs < <(find src/Core/ARM/util src/Core/ARM/libmsg plxlog src/Windows/posix \
  -name '*.cpp' | grep -v -F "${engine_only[@]/#/-e}" | sort)

printf '%s\n' -std=c++17 -fsyntax-only -Wall -Wextra -Werror "${incs[@]}" -isystem "$icu" > "$icu/flags"
export cxx icu
if printf '%s\n' "${srcs[@]}" | xargs -P "$(nproc)" -I{} bash -c \
     '"$cxx" "@$icu/flags" "$1" || { echo "windows-check: $1 does not compile for Windows" >&2; exit 1; }' _ {}; then
  echo "windows-check: ${#srcs[@]} sources compile for Windows"
else
  exit 1
fi

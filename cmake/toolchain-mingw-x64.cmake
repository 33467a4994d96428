# Windows x64 build with Debian's mingw-w64 cross compiler (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VAKT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
# The tests run the programs under Wine's loader of this architecture.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

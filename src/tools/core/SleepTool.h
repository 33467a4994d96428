// sleeptool: waits the given number of milliseconds and returns 0; without
// an argument it prints its usage and returns -1; --help prints it and
// returns 0, an unknown option or a second argument prints it on err and
// returns 2.
#ifndef SLEEP_TOOL_H
#define SLEEP_TOOL_H

#include <cstdio>
#include <functional>

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out, std::FILE* err = stderr);

#endif

// sleeptool: waits the given number of milliseconds and returns 0; --help
// prints its usage and returns 0; no argument, one that is no decimal
// number, an unknown option or a second argument prints it on err and
// returns 2.
#ifndef SLEEP_TOOL_H
#define SLEEP_TOOL_H

#include <cstdio>
#include <functional>

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out, std::FILE* err = stderr);

#endif

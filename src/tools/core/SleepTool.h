// sleeptool: waits the given number of milliseconds and returns 0; without
// an argument it prints its usage and returns -1.
#ifndef SLEEP_TOOL_H
#define SLEEP_TOOL_H

#include <cstdio>
#include <functional>

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out);

#endif

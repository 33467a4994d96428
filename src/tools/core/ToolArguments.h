// What the single argument of a tool is: a request for help, something the
// tool cannot take (an option it does not know, or a second argument), or
// its plain argument.
#ifndef TOOL_ARGUMENTS_H
#define TOOL_ARGUMENTS_H

#include <cstring>

enum class TToolArgument { Plain, Help, Wrong };

inline TToolArgument ToolArgument(int argc, const char* const* argv)
{
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0)
        return TToolArgument::Help;
    if (argc > 2) return TToolArgument::Wrong;
    // "-5" is a number; "-x" and "--x" are options.
    if (arg[0] == '-' && (arg[1] == '-' || (arg[1] != '\0' && (arg[1] < '0' || arg[1] > '9'))))
        return TToolArgument::Wrong;
    return TToolArgument::Plain;
}

#endif

#include "tests/support/ProgramLines.h"

#include <stdio.h>

std::map<std::string, std::string> RunProgramLines(const std::string& command, int& status)
{
    std::map<std::string, std::string> lines;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        status = -1;
        return lines;
    }
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t blank = line.rfind(' ');
        lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    status = ::pclose(out);
    return lines;
}

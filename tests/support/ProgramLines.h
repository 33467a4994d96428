// Runs a test program and collects its "name value" lines by name (the
// value is the text after the last blank).
#ifndef PROGRAM_LINES_H
#define PROGRAM_LINES_H

#include <map>
#include <string>

// status: the program's wait status, -1 when it could not be run.
std::map<std::string, std::string> RunProgramLines(const std::string& command, int& status);

#endif

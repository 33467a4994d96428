// Runs a test's Java program through the VM launcher of the tests and reads
// the "name value" lines it prints.
#ifndef JAVA_PROGRAM_H
#define JAVA_PROGRAM_H

#include <stdio.h>

#include <map>
#include <string>

namespace java_program {

// The lines by name; status is the exit status, printed everything the
// program and its VM wrote.
inline std::map<std::string, std::string> Run(const std::string& launcher, const std::string& classPath,
                                              const std::string& libraryPath, const std::string& mainClass,
                                              const std::string& args, int& status, std::string& printed)
{
    std::map<std::string, std::string> lines;
    const std::string command = launcher + " " + classPath + " " + libraryPath + " " + mainClass + " " + args + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        status = -1;
        return lines;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        printed += line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos) lines[line.substr(0, blank)] = line.substr(blank + 1);
    }
    status = ::pclose(out);
    return lines;
}

}  // namespace java_program

#endif

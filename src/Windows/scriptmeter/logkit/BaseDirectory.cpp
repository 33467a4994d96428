/*
 * Tries the platform's configured directory, then getcwd, and settles for "." when getcwd fails,
 * as on a path too long for the buffer.
 */
#include "Windows/scriptmeter/logkit/BaseDirectory.h"

#include <unistd.h>

#include <vector>

namespace LogKit {

std::string BaseDirectory()
{
    std::string directory;
    if (ReadConfiguredBaseDirectory(directory)) {
        return directory;
    }
    std::vector<char> cwd(4096);
    return ::getcwd(cwd.data(), cwd.size()) != nullptr ? std::string(cwd.data()) : std::string(".");
}

}  // namespace LogKit

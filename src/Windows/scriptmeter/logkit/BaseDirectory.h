// The product's base directory, under which the runtime finds
// "config/classkits-logkit.properties".
#ifndef LOGKIT_BASE_DIRECTORY_H
#define LOGKIT_BASE_DIRECTORY_H

#include <string>

namespace LogKit {

// The platform's configured base directory (the service's registry value
// on Windows); false when there is none.
bool ReadConfiguredBaseDirectory(std::string& directory);

// The configured base directory, else the current working directory.
std::string BaseDirectory();

}  // namespace LogKit

#endif

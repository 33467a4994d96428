// Linux has no service registry: there is no configured base directory,
// and the working directory serves.
#include "Windows/scriptmeter/logkit/BaseDirectory.h"

namespace LogKit {

bool ReadConfiguredBaseDirectory(std::string&)
{
    return false;
}

}  // namespace LogKit

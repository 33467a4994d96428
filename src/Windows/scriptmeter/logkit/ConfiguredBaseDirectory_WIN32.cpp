// On Windows the base directory is the service's registry value.
#ifdef _WIN32
#include <windows.h>

#include "Windows/scriptmeter/logkit/BaseDirectory.h"

namespace LogKit {

bool ReadConfiguredBaseDirectory(std::string& directory)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kestrana\\Kestrana Quelda Service\\Parameters", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return false;
    }
    char value[261] = {};
    DWORD size = 260;
    DWORD type = REG_NONE;
    const LONG rc =
        ::RegQueryValueExA(key, "VELM_BASE_DIR_HOME", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    // A stored string need not carry its terminator.
    value[size < sizeof value ? size : sizeof value - 1] = '\0';
    directory = value;
    return true;
}

}  // namespace LogKit
#endif

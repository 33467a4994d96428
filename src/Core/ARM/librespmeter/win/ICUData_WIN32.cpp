/*
 * Puts ICU_DATA into the process environment from a base directory read in the registry.
 * ensureUnlocked does the work: it reads the value, appends the subdirectory, builds the
 * "ICU_DATA=..." entry and hands it to _putenv. env_ICU_DATA marks the work as done and is set
 * last, so a call that found no value or failed leaves the next call to try again.
 */
#include "librespmeter/win/ICUData_WIN32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ClientTrace.h"
#include "Windows/win32registry/Win32Registry.h"

namespace {

constexpr DWORD kFirstBuffer = 260;

std::mutex& VCodesetMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Kept for the life of the process once in the environment.
char* env_ICU_DATA = nullptr;

// The value's text, terminated whatever the registry held; false when it
// cannot be read.
bool ReadBaseDirectory(HKEY key, std::vector<char>& text)
{
    DWORD size = kFirstBuffer;
    // The spare byte leaves room for a terminator when the value fills the buffer.
    text.assign(size + 1, '\0');
    LONG rc = ::RegQueryValueExA(key, ICU_REGISTRY_VALUE, nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(text.data()), &size);
    // The failed call has put the needed length into size. If the value grows again before the
    // second read, that read fails and the value counts as unreadable.
    if (rc == ERROR_MORE_DATA) {
        text.assign(static_cast<size_t>(size) + 1, '\0');
        rc = ::RegQueryValueExA(key, ICU_REGISTRY_VALUE, nullptr, nullptr, reinterpret_cast<LPBYTE>(text.data()),
                                &size);
    }
    if (rc != ERROR_SUCCESS) {
        wcDebugf("VELM Librespmeter4:ensure_ICU_DATA_EnvVarSet Directory, RegQueryValueEx failed with errcode [%ld]\n",
                 static_cast<long>(rc));
        return false;
    }
    // A string value need not carry its terminator.
    text[std::min<size_t>(size, text.size() - 1)] = '\0';
    return true;
}

int ensureUnlocked()
{
    if (env_ICU_DATA != nullptr) {
        return 0;
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, ICU_REGISTRY_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        wcDebugf("VELM librespmeter4:ensure_ICU_DATA_EnvVarSet, RegOpenKey failed looking up [%s]\n",
                 ICU_REGISTRY_KEY);
        return 0;
    }
    std::vector<char> base;
    const bool read = ReadBaseDirectory(key, base);
    ::RegCloseKey(key);
    if (!read) {
        return 0;
    }
    // sizeof counts the terminator: a base of 4 characters gives 4 + 19 = 23 bytes, for 22
    // characters and the end.
    const size_t dirSize = std::strlen(base.data()) + sizeof(ICU_DATA_SUBDIRECTORY);
    std::vector<char> directory(dirSize);
    std::snprintf(directory.data(), dirSize, "%s%s", base.data(), ICU_DATA_SUBDIRECTORY);
    wcDebugf("ICU_DATA=%s\n", directory.data());

    const size_t size = std::strlen("ICU_DATA") + 1 + std::strlen(directory.data()) + 1;
    char* entry = static_cast<char*>(std::malloc(size));
    if (entry == nullptr) {
        return ARM_CONVERSION_SETUP_FAILED;
    }
    std::snprintf(entry, size, "%s=%s", "ICU_DATA", directory.data());
    if (::_putenv(entry) != 0) {
        std::free(entry);
        return ARM_CONVERSION_SETUP_FAILED;
    }
    env_ICU_DATA = entry;
    return 0;
}

}  // namespace

int ensure_ICU_DATA_EnvVarSet_WIN32(bool lock)
{
    // Without the lock env_ICU_DATA is tested and set unguarded, so the caller must keep other
    // threads out.
    if (!lock) {
        return ensureUnlocked();
    }
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    return ensureUnlocked();
}

void resetICUDataForTest_WIN32()
{
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    // An empty value makes _putenv remove the variable.
    static char cleared[] = "ICU_DATA=";
    ::_putenv(cleared);
    std::free(env_ICU_DATA);
    env_ICU_DATA = nullptr;
}

/*
 * Converts plain char strings to UTF-8 through a single ICU converter shared by the process.
 * SetExpectedCodeset opens it for a named codeset, or ConvertStrUTF8 opens the default on first
 * use; after FreeIntlICUConverter it can be opened again. One mutex covers the converter and the
 * ICU_DATA entry, and intlGetICUConverter and ensureUnlocked expect it to be held. A conversion
 * goes to UTF-16 in the caller's work buffer, then to UTF-8, and is cut to the destination last.
 */
#include "librespmeter/core/ExpectedCodeset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/log/VAKTSysRoot.h"

namespace {

// Made on first use and never destroyed, so calls during library load or unload still find a
// usable mutex.
std::mutex& VCodesetMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

UConverter* VCodesetConverter = nullptr;
// Owned by the environment once put there (putenv keeps the pointer).
char* env_ICU_DATA = nullptr;

int ensureUnlocked()
{
    if (env_ICU_DATA != nullptr) {
        return 0;
    }
    const std::string dir = VAKTSysRootPath(ICU_DATA_DIRECTORY);
    const size_t size = std::strlen("ICU_DATA") + 1 + dir.size() + 1;
    char* entry = static_cast<char*>(std::malloc(size));
    if (entry == nullptr) {
        return ARM_CONVERSION_SETUP_FAILED;
    }
    std::snprintf(entry, size, "%s=%s", "ICU_DATA", dir.c_str());
    // A failed putenv has not kept the pointer, so the entry may be freed here and nowhere later.
    if (::putenv(entry) != 0) {
        std::free(entry);
        return ARM_CONVERSION_SETUP_FAILED;
    }
    env_ICU_DATA = entry;
    return 0;
}

}  // namespace

// Pass false when the codeset mutex is already held: std::mutex is not recursive, and locking it
// again would hang.
int ensure_ICU_DATA_EnvVarSet(bool lock)
{
    if (!lock) {
        return ensureUnlocked();
    }
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    return ensureUnlocked();
}

int intlGetICUConverter(const char* codesetName)
{
    // An open converter is not replaced, not even a default one opened by ConvertStrUTF8; another
    // codeset needs FreeIntlICUConverter first.
    if (VCodesetConverter != nullptr) {
        return ARM_CONVERTER_ALREADY_OPEN;
    }
    // ICU looks for its data through ICU_DATA, so the variable has to be set before ucnv_open.
    if (ensure_ICU_DATA_EnvVarSet(false) != 0) {
        wcDebugf("intlGetICUConverter, ensure_ICU_DATA_EnvVarSet failed.\n");
        return ARM_CONVERSION_SETUP_FAILED;
    }
    UErrorCode err = U_ZERO_ERROR;
    VCodesetConverter = ucnv_open(codesetName, &err);
    if (U_FAILURE(err)) {
        wcDebugf("intlGetICUConverter()->ICU ERROR Code [%i] on ucnv_open() for codeset <%s> \n",
                 static_cast<int>(err), codesetName != nullptr ? codesetName : "(null)");
        VCodesetConverter = nullptr;
    }
    // Only a null name falls back to US-ASCII; a named codeset that ICU cannot open is an error.
    if (VCodesetConverter == nullptr && codesetName == nullptr) {
        err = U_ZERO_ERROR;
        VCodesetConverter = ucnv_open("US-ASCII", &err);
        if (U_FAILURE(err)) {
            wcDebugf("intlGetICUConverter()->ICU ERROR Code [%i] on ucnv_open() for backupCodeset. \n",
                     static_cast<int>(err));
            VCodesetConverter = nullptr;
        }
    }
    if (VCodesetConverter == nullptr) {
        return ARM_CONVERSION_FAILED;
    }
    return 0;
}

int SetExpectedCodeset(const char* codesetName)
{
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    return intlGetICUConverter(codesetName);
}

const char* GetExpectedCodeset()
{
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    if (VCodesetConverter == nullptr) {
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    // The name belongs to ICU's converter and must not be used after FreeIntlICUConverter.
    const char* name = ucnv_getName(VCodesetConverter, &err);
    return U_FAILURE(err) ? nullptr : name;
}

int ConvertStrUTF8(const char* source, int capacity, UChar* work, char* destination)
{
    if (source == nullptr || work == nullptr || destination == nullptr || capacity <= 0) {
        return ARM_CONVERSION_FAILED;
    }
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    // After a failure from here on, the caller finds an empty string.
    destination[0] = '\0';
    if (VCodesetConverter == nullptr) {
        const int rc = intlGetICUConverter(nullptr);
        if (rc != 0) {
            return rc;
        }
    }
    // A source without its terminator is read only as far as the units
    // the work buffer can take could need.
    const size_t length = ::strnlen(source, static_cast<size_t>(capacity) * 4);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(VCodesetConverter);
    int32_t units = ucnv_toUChars(VCodesetConverter, work, capacity, source, static_cast<int32_t>(length), &err);
    // The text filled the work buffer; its first capacity units are kept and converted.
    if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
        units = capacity;
        err = U_ZERO_ERROR;
    }
    if (U_FAILURE(err)) {
        wcDebugf("ConvertStrUTF8()->ucnv_toUChars() ICU ERROR Code [%i] \n", static_cast<int>(err));
        return ARM_CONVERSION_FAILED;
    }
    if (units > capacity) {
        units = capacity;
    }
    // Three bytes per unit are enough: a surrogate pair takes 2 units but only 4 bytes.
    std::vector<char> utf8(static_cast<size_t>(units) * 3 + 1);
    int32_t bytes = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &bytes, work, units, &err);
    if (U_FAILURE(err)) {
        wcDebugf("ConvertStrUTF8()->w_strToUTF8() ICU ERROR Code [%i] \n", static_cast<int>(err));
        return ARM_CONVERSION_FAILED;
    }
    // With capacity 5 the limit is 4 bytes: of a one-byte and two two-byte characters, the first 3
    // bytes are kept.
    const size_t n = CArmCharset::CutUTF8(utf8.data(), static_cast<size_t>(capacity - 1), static_cast<size_t>(bytes));
    std::memcpy(destination, utf8.data(), n);
    destination[n] = '\0';
    return 0;
}

void FreeIntlICUConverter()
{
    std::lock_guard<std::mutex> guard(VCodesetMutex());
    if (VCodesetConverter != nullptr) {
        ucnv_close(VCodesetConverter);
        VCodesetConverter = nullptr;
    }
}

// Tests the prefix alone, so a name with more text after it counts too.
bool isXJTAppName(const char* name)
{
    return name != nullptr && std::strncmp(name, XJT_APP_STARTER, std::strlen(XJT_APP_STARTER)) == 0;
}

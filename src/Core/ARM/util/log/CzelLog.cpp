#include "util/log/CzelLog.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "util/log/VAKTLogInternal.h"

namespace {

constexpr size_t kNameWidth = 14;
constexpr int kStackDumpSize = 1024;

}  // namespace

void CzelLog::LogMsg(int componentMask, int level, const char* format, ...)
{
    // Filtered-out messages are never formatted.
    if (vaktWouldLog(componentMask, level) != 1) {
        return;
    }
    char* prefixed = attachHeader(componentMask, format);
    if (prefixed == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    WriteImpl(componentMask, level, prefixed, args);
    va_end(args);
    free(prefixed);
}

bool CzelLog::WouldLog(int componentMask, int level)
{
    return vaktWouldLog(componentMask, level) == 1;
}

void CzelLog::WriteStackDump(int componentMask)
{
    char buffer[kStackDumpSize];
    long code = 0;
    CzelErrorManager::GetError(&code);
    int used = snprintf(buffer, sizeof buffer, "\nError Code: %ld\n", code);
    if (used < 0) {
        return;
    }
    if (used < kStackDumpSize - 1) {
        CzelErrorManager::GetStackDump(buffer + used, kStackDumpSize - used);
    }
    LogMsg(componentMask, VAKT_LOG_MIN, "%s %s", "Error Stack Trace", buffer);
}

void CzelLog::DebugMsg(int, const char*, ...)
{
}

void CzelLog::WriteImpl(int componentMask, int level, const char* text, va_list args)
{
    VAKTLogVA(componentMask, level, 0, text, args);
}

char* CzelLog::attachHeader(int /*componentMask*/, const char* format)
{
    if (format == nullptr) {
        return nullptr;
    }
    // The stored name: asking through GetCurrentThreadName would record an
    // error on an unnamed thread and overwrite the error it is logging.
    CzelThreadLibrary::EnsureInitialized();
    const char* name = CzelThreadLibrary::GetThreadName();
    if (name == nullptr) {
        name = "";
    }
    // The header becomes part of the format: a '%' in a name is doubled so
    // that it is printed, never taken as a conversion.
    std::string header = " - [";
    size_t nameLen = 0;
    for (const char* p = name; *p != '\0'; ++p, ++nameLen) {
        header += *p;
        if (*p == '%') header += '%';
    }
    if (nameLen < kNameWidth) header.append(kNameWidth - nameLen, ' ');
    header += "] - ";
    size_t formatLen = strlen(format);
    char* text = static_cast<char*>(malloc(header.size() + formatLen + 1));
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, header.data(), header.size());
    memcpy(text + header.size(), format, formatLen + 1);
    return text;
}

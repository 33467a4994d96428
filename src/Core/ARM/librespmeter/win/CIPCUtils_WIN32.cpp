/*
 * Builds kernel object names piece by piece in a caller's buffer and compares IPC identifiers. The
 * prefix depends on a probe semaphore that is created or opened and closed again for each name.
 */
#include "librespmeter/win/CIPCUtils_WIN32.h"

#include <cstring>

#include "util/classlib/IPC/CIPCUtils.h"
#include "Windows/win32/Win32Api.h"
#include "librespmeter/win/Win32Everyone.h"

namespace {

// Needs out already terminated. With size 8 and "abc" in place, at most 4 more characters fit; the
// rest is cut off.
void appendBounded(char* out, int size, const char* text)
{
    if (text == nullptr) {
        return;
    }
    const size_t used = std::strlen(out);
    std::strncat(out, text, static_cast<size_t>(size) - 1 - used);
    out[size - 1] = '\0';
}

}  // namespace

void CIPCUtils_WIN32::createIPCName(const char* base, const char* suffix, int size, char* out)
{
    if (out == nullptr || size < 1) {
        return;
    }
    out[0] = '\0';
    if (isGlobalNamespaceUsable()) {
        appendBounded(out, size, WIN32_GLOBAL_PREFIX);
    }
    appendBounded(out, size, base);
    appendBounded(out, size, suffix);
    // The agent name follows the suffix, so base "q", suffix "_mem" and agent "a1" end in
    // "q_mem.a1".
    if (isMultiAgent()) {
        char agent[1025];
        getMultiAgentName(agent, sizeof(agent));
        appendBounded(out, size, POST_MULTI_DELIMETER);
        appendBounded(out, size, agent);
    }
}

bool CIPCUtils_WIN32::sameIPCIdentifiers(_TIPCIdentifier a, _TIPCIdentifier b)
{
    return a.processId == b.processId && a.threadId == b.threadId;
}

bool CIPCUtils_WIN32::isGlobalNamespaceUsable()
{
    // Everyone may open the probe, but only to wait on it and signal it.
    CWin32Everyone everyone(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE);
    const char* name = WIN32_GLOBAL_PREFIX WIN32_GLOBAL_PROBE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE probe = ::CreateSemaphoreA(everyone.Attributes(), 1, 1, name);
        if (probe == nullptr) {
            // Creating asks for full access and can be refused on an existing probe; opening asks
            // only for the two rights granted to everyone.
            probe = ::OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name);
        }
        if (probe != nullptr) {
            ::CloseHandle(probe);
            return true;
        }
        // Another process's probe, closed between our create and our open:
        // asked once more, or the two would name their objects apart.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return false;
        }
    }
    return false;
}

/*
 * Builds IPC names in the caller's buffer through successive bounded appends that share one
 * running length, so a name that does not fit is cut short without any error.
 */
#include "util/classlib/IPC/CIPCUtils.h"

#include "util/log/VAKTSysRoot.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kSystemIPCDir[] = "/var/vakt";

// Appends text to out (which holds used characters) within size bytes.
void appendBounded(char* out, int size, int& used, const char* text)
{
    if (text == nullptr) {
        return;
    }
    // One byte stays reserved for the NUL: with size 8, used stops at 7 and later appends only
    // rewrite the terminator.
    while (*text != '\0' && used < size - 1) {
        out[used++] = *text++;
    }
    out[used] = '\0';
}

bool underSystemIPCDir(const char* base)
{
    const size_t n = sizeof(kSystemIPCDir) - 1;
    // The character after the prefix must end the path component: "/var/vakt/q" matches,
    // "/var/vaktq" does not.
    return std::strncmp(base, kSystemIPCDir, n) == 0 && (base[n] == '\0' || base[n] == '/');
}

}  // namespace

void CIPCUtils::createIPCName(const char* base, const char* suffix, int size, char* out)
{
    if (out == nullptr || size < 1) {
        return;
    }
    int used = 0;
    out[0] = '\0';
    if (base == nullptr) {
        return;
    }
    if (underSystemIPCDir(base)) {
        // The temporary string lives until the call returns, long enough for its characters to be
        // copied.
        appendBounded(out, size, used, VAKTSysRootPath(base).c_str());
    } else {
        appendBounded(out, size, used, base);
    }
    appendBounded(out, size, used, suffix);
    // A set but empty ARM_AGENT_PREFIX still adds the delimiter, so the name then ends in ".".
    if (isMultiAgent()) {
        char agent[1025];
        getMultiAgentName(agent, sizeof(agent));
        appendBounded(out, size, used, POST_MULTI_DELIMETER);
        appendBounded(out, size, used, agent);
    }
}

bool CIPCUtils::sameIPCIdentifiers(_TIPCIdentifier a, _TIPCIdentifier b)
{
    return a.processId == b.processId && a.threadId == b.threadId;
}

bool isMultiAgent()
{
    return std::getenv("ARM_AGENT_PREFIX") != nullptr;
}

void getMultiAgentName(char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        return;
    }
    const char* value = std::getenv("ARM_AGENT_PREFIX");
    int used = 0;
    buffer[0] = '\0';
    appendBounded(buffer, size, used, value);
}

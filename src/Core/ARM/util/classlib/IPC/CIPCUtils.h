// How IPC names are formed: base, optional suffix, then "." and the agent
// name when ARM_AGENT_PREFIX is set. The full name is also the key file.
#ifndef CIPC_UTILS_H
#define CIPC_UTILS_H

#include "util/classlib/IPC/IPCIdentifier.h"

#define POST_MULTI_DELIMETER "."

class CIPCUtils {
public:
    // Never writes more than size - 1 characters plus the NUL. A base under
    // /var/vakt gets the VAKT_SYSROOT prefix when that variable is set.
    static void createIPCName(const char* base, const char* suffix, int size, char* out);
    static bool sameIPCIdentifiers(_TIPCIdentifier a, _TIPCIdentifier b);
};

// ARM_AGENT_PREFIX is set (an empty value counts).
bool isMultiAgent();
// The agent name, at most size - 1 characters; empty when unset.
void getMultiAgentName(char* buffer, int size);

#endif

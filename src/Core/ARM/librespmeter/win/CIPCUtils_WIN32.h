// How the Windows builds name their kernel objects: "Global\" when that
// namespace is usable, the base name, an optional suffix, then "." and the
// agent name when ARM_AGENT_PREFIX is set.
#ifndef CIPC_UTILS_WIN32_H
#define CIPC_UTILS_WIN32_H

#include "util/classlib/IPC/IPCIdentifier.h"

#define WIN32_GLOBAL_PREFIX "Global\\"
#define WIN32_GLOBAL_PROBE "VELMUnused"

class CIPCUtils_WIN32 {
public:
    CIPCUtils_WIN32() = delete;

    // Each step is bounded by size and the last byte forced to NUL.
    static void createIPCName(const char* base, const char* suffix, int size, char* out);
    static bool sameIPCIdentifiers(_TIPCIdentifier a, _TIPCIdentifier b);
    // Asked afresh for every name: can a "Global\" object be made or opened?
    static bool isGlobalNamespaceUsable();
};

#endif

// The engine's identity as the policies and thresholds use it: this host's
// name in UTF-8 and the management server UUID, each read once per process
// (the command line sets both before any policy exists).
#ifndef POLICY_ENGINE_IDENTITY_H
#define POLICY_ENGINE_IDENTITY_H

#include "util/classlib/Utility/CUUID.h"

// This host's end point in UTF-8, at most 254 bytes; never null.
const char* PolicyHostName();
// The management server UUID, or null when the engine has none.
const CUUID* PolicyManagementServerUUID();

#endif

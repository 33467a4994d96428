// svcstate: reports the state of the service with the given display name
// (compared exactly) and returns the state (1 to 7) as the exit code; -1 for
// a service not found, 0 when the services cannot be listed; --help prints
// the usage and returns 0; no argument, an option or a second argument
// prints it on err and returns 2.
#ifndef SVC_STATE_H
#define SVC_STATE_H

#include <cstdio>

#include "tools/core/CServiceEnumerator.h"

int RunSvcState(int argc, const char* const* argv, CServiceEnumerator& manager, std::FILE* out,
                std::FILE* err = stderr);

#endif

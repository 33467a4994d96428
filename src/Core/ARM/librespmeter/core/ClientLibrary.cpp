/*
 * Runs the client library's set-up and clean-up.
 */
#include "librespmeter/core/ClientLibrary.h"

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/core/ExpectedCodeset.h"

void processAttach()
{
    // Must come first: until the switch is read, wcDebugf writes nothing.
    checkDebug();
    wcDebugf("processAttach: Being attached by a PROCESS");
}

void processDetach()
{
    wcDebugf("DllMain: Being detached by a PROCESS");
    CClientIPC::Detach();
    FreeIntlICUConverter();
}

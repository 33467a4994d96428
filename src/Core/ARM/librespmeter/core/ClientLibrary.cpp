#include "ClientLibrary.h"

#include "CClientIPC.h"
#include "ClientTrace.h"
#include "ExpectedCodeset.h"

void processAttach()
{
    checkDebug();
    wcDebugf("processAttach: Being attached by a PROCESS");
}

void processDetach()
{
    wcDebugf("DllMain: Being detached by a PROCESS");
    CClientIPC::Detach();
    FreeIntlICUConverter();
}

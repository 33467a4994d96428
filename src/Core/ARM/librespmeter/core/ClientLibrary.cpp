#include "ClientLibrary.h"

#include "CClientIPC.h"
#include "ClientTrace.h"
#include "ExpectedCodeset.h"
// The System V layer is Linux's; the Windows queues trace on their own.
#ifndef _WIN32
#include "CClientIPCLayer.h"

namespace {

void ipcTraceWriter(int, const char* text)
{
    if (wcDebugOn()) {
        wcDebug(text);
    }
}

}  // namespace
#endif

void processAttach()
{
    checkDebug();
#ifndef _WIN32
    CClientIPCLayer::Install(ipcTraceWriter);
#endif
    wcDebugf("processAttach: Being attached by a PROCESS");
}

void processDetach()
{
    wcDebugf("DllMain: Being detached by a PROCESS");
    CClientIPC::Detach();
    FreeIntlICUConverter();
}

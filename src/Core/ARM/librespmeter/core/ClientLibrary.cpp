#include "ClientLibrary.h"

#include "CClientIPC.h"
#include "CClientIPCLayer.h"
#include "ClientTrace.h"
#include "ExpectedCodeset.h"

namespace {

void ipcTraceWriter(int, const char* text)
{
    if (wcDebugOn()) {
        wcDebug(text);
    }
}

}  // namespace

void processAttach()
{
    checkDebug();
    CClientIPCLayer::Install(ipcTraceWriter);
    wcDebugf("processAttach: Being attached by a PROCESS");
}

void processDetach()
{
    wcDebugf("DllMain: Being detached by a PROCESS");
    CClientIPC::Detach();
    FreeIntlICUConverter();
}

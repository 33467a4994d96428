/*
 * Hands the writer on to CIPCTrace and asks it which wording is in use.
 */
#include "CClientIPCLayer.h"

void CClientIPCLayer::Install(IPCTraceWriter writer)
{
    CIPCTrace::UseClientTrace(writer);
}

bool CClientIPCLayer::Installed()
{
    return CIPCTrace::ClientWording();
}

#include "CPolicyServices.h"

#include <atomic>

#include "CTransactionQueueReader.h"
#include "VaktErrors.h"

namespace {

std::atomic<CPolicyServices*> gInstalled{nullptr};

CPolicyServices& EngineForms()
{
    static CPolicyServices forms;
    return forms;
}

} // namespace

// The request server's ARM 4.0 instance data comes with its ARM 4.0
// handlers; until they install it nothing is described.
long CPolicyServices::GetTransactionInstanceData(const CArmTransactionInstance&, TInstanceDescription&)
{
    return VAKT_GENERIC_ERROR;
}

void CPolicyServices::SaveHUATStrings(CCompletedTransaction&) {}

long CPolicyServices::FlushAggregates(bool edges, long policyID, bool removeAfterFlush)
{
    return CTransactionQueueReader::GetInstance()->FlushAggregates(edges, policyID, removeAfterFlush);
}

bool CPolicyServices::HaveTransactionQueueReader()
{
    return true;
}

CPolicyServices& CPolicyServices::Get()
{
    CPolicyServices* s = gInstalled.load();
    return s != nullptr ? *s : EngineForms();
}

void CPolicyServices::Set(CPolicyServices* services)
{
    gInstalled.store(services);
}

#include "CPolicyServices.h"

#include <atomic>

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

// The completed-transaction reader installs its flush with itself.
long CPolicyServices::FlushAggregates(bool, long, bool)
{
    return VAKT_GENERIC_ERROR;
}

bool CPolicyServices::HaveTransactionQueueReader()
{
    return false;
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

/*
 * Forwards the policy code's questions to the request server and the completed-transaction reader.
 * Callers go through Get(), which hands out what Set() stored last, or the built-in forms while
 * that is null.
 */
#include "engine/policies/CPolicyServices.h"

#include <atomic>
#include <memory>

#include "engine/server/CIDServer.h"

#include "engine/aggregation/CTransactionQueueReader.h"
#include "util/debug/VaktErrors.h"

namespace {

std::atomic<CPolicyServices*> gInstalled{nullptr};

CPolicyServices& EngineForms()
{
    static CPolicyServices forms;
    return forms;
}

} // namespace

// The request server's registries describe an ARM 4.0 instance.
long CPolicyServices::GetTransactionInstanceData(const CArmTransactionInstance& instance, TInstanceDescription& out)
{
    long appCount = 0, transCount = 0;
    TArmName *appNames = nullptr, *appValues = nullptr, *transNames = nullptr, *transValues = nullptr;
    const long rc = CIDServer::GetInstance()->GetTransactionInstanceData(
        &instance, out.appName, out.appGroup, out.appInstance, out.userName, out.transName, &appCount, &appNames,
        &appValues, &transCount, &transNames, &transValues);
    // The guards take the four arrays at once, so delete[] runs even if an assign below throws.
    std::unique_ptr<TArmName[]> an(appNames), av(appValues), tn(transNames), tv(transValues);
    // With a count of 0 the vectors in `out` keep what they held, so pass in a fresh description.
    if (appCount > 0) {
        out.appPropertyNames.assign(appNames, appNames + appCount);
        out.appPropertyValues.assign(appValues, appValues + appCount);
    }
    if (transCount > 0) {
        out.transPropertyNames.assign(transNames, transNames + transCount);
        out.transPropertyValues.assign(transValues, transValues + transCount);
    }
    return rc;
}

void CPolicyServices::SaveHUATStrings(CCompletedTransaction& transaction)
{
    CIDServer::GetInstance()->saveHUATStrings(&transaction);
}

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
    // Loaded once into a local: the null test and the dereference then see the same pointer, even
    // if Set() runs in between.
    CPolicyServices* s = gInstalled.load();
    return s != nullptr ? *s : EngineForms();
}

void CPolicyServices::Set(CPolicyServices* services)
{
    gInstalled.store(services);
}

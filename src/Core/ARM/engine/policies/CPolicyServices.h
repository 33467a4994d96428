// What edge policies and thresholds ask of the request server beyond its
// ARM 2.0 registries (CArmRegistryLookup) and of the completed-transaction
// reader, behind one seam: the engine's subsystems fill in the forms below,
// tests install their own.
#ifndef CPOLICY_SERVICES_H
#define CPOLICY_SERVICES_H

#include <vector>

#include "engine/model/TArmName.h"

class CArmTransactionInstance;
class CCompletedTransaction;

// The names and properties that describe one ARM 4.0 transaction instance.
struct TInstanceDescription {
    TArmName appName;
    TArmName appGroup;
    TArmName appInstance;
    TArmName userName;
    TArmName transName;
    std::vector<TArmName> appPropertyNames;
    std::vector<TArmName> appPropertyValues;
    std::vector<TArmName> transPropertyNames;
    std::vector<TArmName> transPropertyValues;
};

class CPolicyServices {
public:
    virtual ~CPolicyServices() = default;

    // The names and properties of an ARM 4.0 instance; 0 or non-zero.
    virtual long GetTransactionInstanceData(const CArmTransactionInstance& instance, TInstanceDescription& out);
    // Stores the host, user, application and transaction strings in the record.
    virtual void SaveHUATStrings(CCompletedTransaction& transaction);
    // Writes out (and with removeAfterFlush drops) the aggregates of a policy;
    // 0, or the reader's error (-249 when there is no reader).
    virtual long FlushAggregates(bool edges, long policyID, bool removeAfterFlush);
    // Whether a completed-transaction reader exists to flush to.
    virtual bool HaveTransactionQueueReader();

    // The installed services, or the engine's forms.
    static CPolicyServices& Get();
    // Null puts the engine's forms back; the caller keeps ownership.
    static void Set(CPolicyServices* services);
};

#endif

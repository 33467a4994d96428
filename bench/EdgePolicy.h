// An edge policy that measures every transaction, added to the engine this
// process uses: the benchmarks' edge starts then wait for no one.
#ifndef BENCH_EDGE_POLICY_H
#define BENCH_EDGE_POLICY_H

#include <climits>
#include <cstring>

#include "engine/commands/TCLIMessage.h"
#include "tests/support/CommandTestClient.h"

namespace bench {

inline bool AddEdgePolicy()
{
    TCLIEdgePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    TTransactionPattern& p = policy.pattern;
    p.lPolicyID = p.lPatternID = p.lRootPatternID = 5;
    for (char* field : {p.pszUser, p.pszHost, p.pszApp, p.pszTrans}) std::strcpy(field, ".*");
    policy.settings.percentSampleRate = 100;
    policy.settings.daysOfWeekToMeasure = 0x7F;
    policy.settings.uploadInterval = 1;
    policy.settings.endDateTime = INT32_MAX;
    policy.settings.endHourOfDay = 23;
    policy.settings.endMinOfDay = 59;
    CommandTestClient client;
    return client.Open(10000) && client.Result(CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, policy), 10000) == 1;
}

}  // namespace bench

#endif

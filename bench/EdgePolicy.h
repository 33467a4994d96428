// An edge policy that measures every transaction, added to the engine this
// process uses: the benchmarks' edge starts then wait for no one.
#ifndef BENCH_EDGE_POLICY_H
#define BENCH_EDGE_POLICY_H

#include "engine/commands/TCLIMessage.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/MeasureAllPolicy.h"

namespace bench {

inline bool AddEdgePolicy()
{
    CommandTestClient client;
    return client.Open(10000) &&
           client.Result(CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, engine_aggregates::MeasureAll(5, 5, ".*", ".*")),
                         10000) == 1;
}

}  // namespace bench

#endif

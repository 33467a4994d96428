// An upload that asks for partial aggregates has the reader force them to
// disk first. The reader lies above the data files, so it puts its flush
// here when it is linked.
#ifndef PARTIAL_AGGREGATES_H
#define PARTIAL_AGGREGATES_H

using TPartialAggregateFlush = long (*)(long policyID);

void SetPartialAggregateFlush(TPartialAggregateFlush flush);
// The reader's answer; 0 without a reader, which holds no aggregates then.
long FlushPartialAggregates(long policyID);

#endif

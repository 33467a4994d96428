/*
 * Holds one flush callback in an atomic; a request loads it once, so the null check and the call
 * see the same pointer.
 */
#include "engine/data/PartialAggregates.h"

#include <atomic>

namespace {
std::atomic<TPartialAggregateFlush> gFlush{nullptr};
}  // namespace

void SetPartialAggregateFlush(TPartialAggregateFlush flush) { gFlush.store(flush, std::memory_order_release); }

long FlushPartialAggregates(long policyID) {
    const TPartialAggregateFlush flush = gFlush.load(std::memory_order_acquire);
    return flush ? flush(policyID) : 0;
}

/*
 * Gives each list element its own deep copy of an aggregate, with the two keys held beside it, so
 * that a bare search key needs no aggregate and elements never share one.
 */
#include "engine/aggregation/CAggregatedTransactionItem.h"

#include "util/log/CzelLog.h"

// The keys are taken once, cast to 32 bits; a later change of the aggregate's description does not
// reach them.
CAggregatedTransactionItem::CAggregatedTransactionItem(const CAggregatedTransaction& aggregate)
    : VAggregate(std::make_unique<CAggregatedTransaction>(aggregate)),
      VFirst(static_cast<int32_t>(aggregate.GetInfo().VKey[0])),
      VSecond(static_cast<int32_t>(aggregate.GetInfo().VKey[1])) {}

CAggregatedTransactionItem::CAggregatedTransactionItem(const CAggregatedTransactionItem& other)
    : VAggregate(other.VAggregate ? std::make_unique<CAggregatedTransaction>(*other.VAggregate) : nullptr),
      VFirst(other.VFirst),
      VSecond(other.VSecond) {}

CAggregatedTransactionItem& CAggregatedTransactionItem::operator=(const CAggregatedTransactionItem& other) {
    if (this == &other) return *this;
    // The new copy is complete before the old aggregate is released.
    VAggregate = other.VAggregate ? std::make_unique<CAggregatedTransaction>(*other.VAggregate) : nullptr;
    VFirst = other.VFirst;
    VSecond = other.VSecond;
    return *this;
}

CAggregatedTransactionItem::~CAggregatedTransactionItem() {
    CzelLog::DebugMsg(VAKT_COMP_COLLECTION, "~CAggregatedTransactionItem()");
}

// An aggregate in the transaction aggregator's sorted list, keyed by the
// two IDs of its description. Each copy owns a copy of the aggregate.
#ifndef CAGGREGATED_TRANSACTION_ITEM_H
#define CAGGREGATED_TRANSACTION_ITEM_H

#include <memory>

#include "engine/aggregation/CAggregatedTransaction.h"

class CAggregatedTransactionItem {
public:
    static constexpr long kNoKey = -2733;

    CAggregatedTransactionItem() = default;
    CAggregatedTransactionItem(long first, long second) : VFirst(first), VSecond(second) {}
    explicit CAggregatedTransactionItem(const CAggregatedTransaction& aggregate);
    CAggregatedTransactionItem(const CAggregatedTransactionItem& other);
    CAggregatedTransactionItem& operator=(const CAggregatedTransactionItem& other);
    ~CAggregatedTransactionItem();

    bool operator==(const CAggregatedTransactionItem& o) const {
        return this == &o || (VFirst == o.VFirst && VSecond == o.VSecond);
    }
    bool operator!=(const CAggregatedTransactionItem& o) const { return !(*this == o); }
    // The first key alone orders the list.
    bool operator<=(const CAggregatedTransactionItem& o) const { return VFirst <= o.VFirst; }

    CAggregatedTransaction* GetTransaction() const { return VAggregate.get(); }
    void DestroyTransaction() { VAggregate.reset(); }
    long GetFirstKey() const { return VFirst; }
    long GetSecondKey() const { return VSecond; }

private:
    std::unique_ptr<CAggregatedTransaction> VAggregate;
    int32_t VFirst = kNoKey;
    int32_t VSecond = kNoKey;
};

#endif

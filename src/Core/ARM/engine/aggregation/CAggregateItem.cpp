/*
 * Ties an aggregate to the three UUIDs it is looked up by. The tree compares nodes through equals
 * and greater, which cast the other node to this class and pass on to the operators, so such a
 * tree may hold no other node type. The item owns its aggregate and deletes it when destroyed.
 */
#include "engine/aggregation/CAggregateItem.h"

#include "engine/aggregation/CAggregatedTransaction.h"

CAggregateItem::CAggregateItem() {
    VOrigin = -1L;
    VParent = -1L;
    VOwn = -1L;
}

CAggregateItem::CAggregateItem(CAggregatedTransaction* aggregate, const TArmTransUUID& origin,
                               const TArmTransUUID& parent, const TArmTransUUID& own)
    : VAggregator(aggregate) {
    setID(origin, parent, own);
}

// A search key has no aggregate; deleting null does nothing.
CAggregateItem::~CAggregateItem() {
    delete VAggregator;
    VAggregator = nullptr;
}

void CAggregateItem::setID(const TArmTransUUID& origin, const TArmTransUUID& parent, const TArmTransUUID& own) {
    VOrigin = origin;
    VParent = parent;
    VOwn = own;
}

// An aggregate held before is not deleted; a caller that still has to free it fetches it with
// getAggregator first.
void CAggregateItem::setAll(const TArmTransUUID& origin, const TArmTransUUID& parent, const TArmTransUUID& own,
                            CAggregatedTransaction* aggregate) {
    setID(origin, parent, own);
    VAggregator = aggregate;
}

long CAggregateItem::getPolicyID(long* out) const {
    if (VAggregator == nullptr) return -1;
    if (out != nullptr) *out = VAggregator->GetInfo().VPolicyID;
    return 0;
}

long CAggregateItem::ToFile(long hour, char partial, bool kept) {
    return VAggregator != nullptr ? VAggregator->ToFile(hour, partial, kept) : 0;
}

bool CAggregateItem::operator==(const CAggregateItem& o) const {
    return VOrigin == o.VOrigin && VParent == o.VParent && VOwn == o.VOwn;
}

// The parent counts only between equal origins, and the own UUID only between equal parents too.
// The key must not change while the item is in a tree, or lookups miss it.
bool CAggregateItem::operator<(const CAggregateItem& o) const {
    if (VOrigin != o.VOrigin) return VOrigin < o.VOrigin;
    if (VParent != o.VParent) return VParent < o.VParent;
    return VOwn < o.VOwn;
}

bool CAggregateItem::operator<=(const CAggregateItem& o) const {
    return VOrigin <= o.VOrigin && VParent <= o.VParent && VOwn <= o.VOwn;
}

bool CAggregateItem::operator>=(const CAggregateItem& o) const {
    return VOrigin >= o.VOrigin && VParent >= o.VParent && VOwn >= o.VOwn;
}

bool CAggregateItem::equals(TreeNode& other, int) { return *this == static_cast<CAggregateItem&>(other); }

bool CAggregateItem::greater(TreeNode& other, int) { return *this > static_cast<CAggregateItem&>(other); }

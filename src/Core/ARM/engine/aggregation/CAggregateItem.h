// The tree record under which the completed-transaction reader keeps one
// aggregate, keyed by its origin, parent and own transaction UUIDs.
#ifndef CAGGREGATE_ITEM_H
#define CAGGREGATE_ITEM_H

#include "engine/model/TArmTransUUID.h"
#include "util/classlib/Trees/TreeNode.h"

class CAggregatedTransaction;

class CAggregateItem : public TreeNode {
public:
    // The search key: all three UUIDs the none value, no aggregate.
    CAggregateItem();
    // Takes the aggregate.
    CAggregateItem(CAggregatedTransaction* aggregate, const TArmTransUUID& origin, const TArmTransUUID& parent,
                   const TArmTransUUID& own);
    ~CAggregateItem() override;
    // Trees hold items by pointer; a copy would delete the aggregate twice.
    CAggregateItem(const CAggregateItem&) = delete;
    CAggregateItem& operator=(const CAggregateItem&) = delete;

    void setID(const TArmTransUUID& origin, const TArmTransUUID& parent, const TArmTransUUID& own);
    void setAll(const TArmTransUUID& origin, const TArmTransUUID& parent, const TArmTransUUID& own,
                CAggregatedTransaction* aggregate);
    CAggregatedTransaction* getAggregator() const { return VAggregator; }
    // Replaces the reference; the previous aggregate is not deleted.
    void setAggregator(CAggregatedTransaction* aggregate) { VAggregator = aggregate; }
    // 0 with the aggregate's policy ID in out, -1 without an aggregate.
    long getPolicyID(long* out) const;
    // Writes the aggregate's record; 0 or the aggregate's error.
    // kept: see CAggregatedTransaction::ToFile.
    long ToFile(long hour, char partial, bool kept = true);

    // Changed since the last checkpoint wrote it.
    bool isDirty() const { return VDirty; }
    void setDirty(bool dirty) { VDirty = dirty; }

    const TArmTransUUID& getOrigin() const { return VOrigin; }
    const TArmTransUUID& getParent() const { return VParent; }
    const TArmTransUUID& getOwn() const { return VOwn; }

    bool operator==(const CAggregateItem& o) const;
    bool operator!=(const CAggregateItem& o) const { return !(*this == o); }
    bool operator<(const CAggregateItem& o) const;
    bool operator>(const CAggregateItem& o) const { return o < *this; }
    bool operator<=(const CAggregateItem& o) const;
    bool operator>=(const CAggregateItem& o) const;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

private:
    TArmTransUUID VOrigin;
    TArmTransUUID VParent;
    TArmTransUUID VOwn;
    CAggregatedTransaction* VAggregator = nullptr;
    bool VDeleteOnRemoval = false;
    bool VDirty = true;
};

#endif

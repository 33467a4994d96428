// An element of the collection manager's list: the collection (not owned)
// and its application name.
#ifndef CCOLLECTION_ITEM_H
#define CCOLLECTION_ITEM_H

#include <memory>

#include "engine/model/TArmName.h"

class CCollection;

class CCollectionItem {
public:
    CCollectionItem() = default;
    CCollectionItem(const CCollectionItem& o)
        : VCollection(o.VCollection), VName(o.VName ? std::make_unique<TArmName>(*o.VName) : nullptr) {}
    explicit CCollectionItem(CCollection* collection);
    explicit CCollectionItem(const TArmName& name) : VName(std::make_unique<TArmName>(name)) {}
    CCollectionItem& operator=(const CCollectionItem& o) {
        if (this != &o) {
            VCollection = o.VCollection;
            VName = o.VName ? std::make_unique<TArmName>(*o.VName) : nullptr;
        }
        return *this;
    }

    bool operator==(const CCollectionItem& o) const { return VName && o.VName && *VName == *o.VName; }
    bool operator!=(const CCollectionItem& o) const { return !(*this == o); }
    // Never: each insertion goes to the front of the list.
    bool operator<=(const CCollectionItem&) const { return false; }

    CCollection* GetCollection() const { return VCollection; }
    void DeleteCollection();

private:
    CCollection* VCollection = nullptr;
    std::unique_ptr<TArmName> VName;
};

#endif

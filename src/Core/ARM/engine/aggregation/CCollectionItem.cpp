/*
 * Takes the name as a copy, and deletes the collection on request, not when an item is destroyed.
 */
#include "engine/aggregation/CCollectionItem.h"

#include "engine/aggregation/CCollection.h"

CCollectionItem::CCollectionItem(CCollection* collection)
    : VCollection(collection), VName(collection ? std::make_unique<TArmName>(collection->GetName()) : nullptr) {}

void CCollectionItem::DeleteCollection() { delete VCollection; }

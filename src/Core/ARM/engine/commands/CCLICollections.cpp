/*
 * Forwards the stop of all collections to the collection manager.
 */
#include "engine/commands/CCLICollections.h"

#include "engine/aggregation/CCollectionManager.h"

long CCLICollections::StopAllCollections() { return CCollectionManager::GetInstance().StopAllCollections(); }

#include "CCLICollections.h"

#include "CCollectionManager.h"

long CCLICollections::StopAllCollections() { return CCollectionManager::GetInstance().StopAllCollections(); }

#include "CCLICollections.h"

// The engine has no collection manager yet, so there is no collection to
// stop. Once it has one, this becomes
// CCollectionManager::GetInstance()->StopAllCollections().
long CCLICollections::StopAllCollections() { return 0; }

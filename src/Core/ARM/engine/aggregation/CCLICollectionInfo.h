// A collection's three settings records and a file name, as the listing
// for a management client carries them.
#ifndef CCLI_COLLECTION_INFO_H
#define CCLI_COLLECTION_INFO_H

#include <string>

#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"

class CCLICollectionInfo : public CCollectionInfo {
public:
    // Constant answers: a sorted list puts every new element at its front.
    bool operator==(const CCLICollectionInfo&) const { return false; }
    bool operator!=(const CCLICollectionInfo&) const { return true; }
    bool operator<(const CCLICollectionInfo&) const { return false; }
    bool operator>(const CCLICollectionInfo&) const { return true; }
    bool operator<=(const CCLICollectionInfo&) const { return false; }
    bool operator>=(const CCLICollectionInfo&) const { return true; }

    CCollectionDataStorageInfo VStorageInfo;
    CTimeScheduleInfo VScheduleInfo;
    std::string VFileName;
};

#endif

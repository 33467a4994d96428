// The tracer's index item of one traced transaction class: where its index
// entry and its raw data chain lie in the day's raw files.
#ifndef CCOMPLETED_TX_INFO_ITEM_H
#define CCOMPLETED_TX_INFO_ITEM_H

#include <cstdint>
#include <istream>

#include "engine/data/DailyFilePosition.h"

class CCompletedTxInfoItem {
public:
    CCompletedTxInfoItem() = default;
    explicit CCompletedTxInfoItem(long identifier) : VIdentifier(static_cast<int32_t>(identifier)) {}

    bool operator==(const CCompletedTxInfoItem& o) const { return VIdentifier == o.VIdentifier; }
    bool operator!=(const CCompletedTxInfoItem& o) const { return VIdentifier != o.VIdentifier; }
    bool operator<=(const CCompletedTxInfoItem& o) const { return VIdentifier <= o.VIdentifier; }

    // Reads an index entry's class identifier and application name at the
    // read position: 0 on a match, -1236 on no match or end of file, -303
    // on another stream error (also for a stored name over 127 bytes).
    long FindTxInFile(std::istream& in, int identifier, const char* applicationName);
    // The entry's index position becomes the read position; a u32 there is
    // read into the first data position. Always 0.
    long FromFile(std::istream& in);

    TFilePosition VIndexPosition = kUnknownPosition;
    TFilePosition VFirstDataPosition = kUnknownPosition;
    TFilePosition VLastDataPosition = kUnknownPosition;
    bool VIndexWritten = false;
    int32_t VIdentifier = -2734;
};

#endif

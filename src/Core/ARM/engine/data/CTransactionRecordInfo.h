// Where an information record lives in the daily files of its day.
#ifndef CTRANSACTION_RECORD_INFO_H
#define CTRANSACTION_RECORD_INFO_H

#include <cstring>

#include "engine/data/DailyFilePosition.h"

// Holds a day's text and two file offsets as plain values, so the default copies duplicate the
// whole bookkeeping; both offsets start at kUnknownPosition until a caller sets them.
class CTransactionRecordInfo {
public:
    CTransactionRecordInfo() = default;
    CTransactionRecordInfo(const CTransactionRecordInfo&) = default;
    CTransactionRecordInfo& operator=(const CTransactionRecordInfo&) = default;

    const char* GetDate() const { return VDate; }
    // At most 11 bytes are kept.
    void SetDate(const char* day) {
        // Wipes the old day so that a shorter one leaves no tail, and the twelfth byte stays zero
        // as terminator; null clears the date.
        std::memset(VDate, 0, sizeof VDate);
        if (day != nullptr) std::strncpy(VDate, day, sizeof VDate - 1);
    }
    TFilePosition GetInfoPosition() const { return VInfoPosition; }
    void SetInfoPosition(TFilePosition p) { VInfoPosition = p; }
    TFilePosition GetDataPosition() const { return VDataPosition; }
    void SetDataPosition(TFilePosition p) { VDataPosition = p; }

private:
    char VDate[12] = {};
    TFilePosition VInfoPosition = kUnknownPosition;
    TFilePosition VDataPosition = kUnknownPosition;
};

#endif

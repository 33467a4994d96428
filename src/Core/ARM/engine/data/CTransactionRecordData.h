// Where the newest data record of a transaction's chain lies in the day's
// data file.
#ifndef CTRANSACTION_RECORD_DATA_H
#define CTRANSACTION_RECORD_DATA_H

#include "engine/data/DailyFilePosition.h"

class CTransactionRecordData {
public:
    TFilePosition GetPosition() const { return VPosition; }
    void SetPosition(TFilePosition p) { VPosition = p; }

private:
    TFilePosition VPosition = kUnknownPosition;
};

#endif

// The unit the daily information file holds: an aggregated transaction's
// description joined to its collection's settings. The four objects are
// the caller's.
#ifndef CEXTENDED_TRANSACTION_INFO_H
#define CEXTENDED_TRANSACTION_INFO_H

#include <iosfwd>

class CTransactionInfo;
class CCollectionInfo;
class CCollectionDataStorageInfo;
class CTimeScheduleInfo;

class CExtendedTransactionInfo {
public:
    CExtendedTransactionInfo() = default;
    CExtendedTransactionInfo(CTransactionInfo* info, CCollectionInfo* collection, CCollectionDataStorageInfo* storage,
                             CTimeScheduleInfo* schedule)
        : VInfo(info), VCollection(collection), VStorage(storage), VSchedule(schedule) {}

    // Equal when both key words of the descriptions are equal.
    bool operator==(const CExtendedTransactionInfo& o) const;
    bool operator!=(const CExtendedTransactionInfo& o) const { return !(*this == o); }

    // The body at the write position; 0 or -302.
    long ToFile(std::ostream& out) const;
    // A body from the read position; 0 (also when the file ends inside the
    // body) or -303, also for a stored text longer than its field.
    long FromFile(std::iostream& in);
    // Rewrites the schedule value, the detail level and the limits of the
    // body at the stream's position; 0 or -302.
    long UpdateToFile(std::iostream& io);
    // 0 when the key of the body at the read position is ours, -1236 when
    // not or at end of file, -303 on another stream error.
    long CheckFromFile(std::istream& in) const;
    bool NeedUpdate(const CExtendedTransactionInfo& stored) const;

    CTransactionInfo* VInfo = nullptr;
    CCollectionInfo* VCollection = nullptr;
    CCollectionDataStorageInfo* VStorage = nullptr;
    CTimeScheduleInfo* VSchedule = nullptr;
};

#endif

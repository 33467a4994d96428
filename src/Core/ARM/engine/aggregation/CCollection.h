// A standing order to record the transactions of one application while its
// schedule is on: summaries through its aggregator, instances through its
// tracer.
#ifndef CCOLLECTION_H
#define CCOLLECTION_H

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "engine/aggregation/CCLICollectionInfo.h"
#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "engine/aggregation/CTransactionAggregator.h"
#include "engine/aggregation/CTransactionTracer.h"
#include "util/classlib/Utility/CzelFilter.h"

class CCollectionManager;
class CCollectionRelay;

// The manager creates it, calls Initialize and later Stop, then deletes it. Between these, timer
// calls move it between enabled and disabled. The settings records are plain members without a
// lock of their own; the manager calls Restart, CopyInfo and ReceiveTransaction under its mutex.
class CCollection : public CTimeListener {
public:
    // Transactions are accepted in STATE_ENABLED alone. The numbers are not in the order of the
    // life cycle, so compare for equality, not with less or greater.
    enum : int32_t { STATE_CREATED = 0, STATE_ENABLED = 1, STATE_INITIALIZED = 2, STATE_STOPPED = 3, STATE_DISABLED = 4 };

    // manager: the owner; null means the engine's manager.
    explicit CCollection(CCollectionManager* manager = nullptr);
    CCollection(const CCollectionInfo& info, const CTimeScheduleInfo& schedule, const CCollectionDataStorageInfo& storage,
                CCollectionManager* manager = nullptr);
    ~CCollection() override;

    // May be called again after PrivateStop, as Restart does.
    long Initialize();
    // info is not const because changed limits get a new timestamp in it.
    long Restart(CCollectionInfo& info, CCollectionDataStorageInfo& storage, CTimeScheduleInfo& schedule);
    long Stop() { return PrivateStop(true); }
    long PrivateStop(bool final);

    // Stores without a condition, even over STATE_STOPPED; the timer callbacks use
    // SwitchUnlessStopped instead.
    long Enable() { VState = STATE_ENABLED; return 0; }
    long Disable() { VState = STATE_DISABLED; return 0; }
    bool IsEnabled() const { return VState == STATE_ENABLED; }
    int32_t GetState() const { return VState; }
    bool IsCorrelationOn() const { return VStorageInfo.VCorrelationOn; }
    TCollectionType CollectionType() const { return VInfo.VCollectionType; }
    const TArmName& GetName() const { return VInfo.VName; }

    long ReceiveTransaction(const CCompletedTransaction& tx);
    void CopyInfo(CCLICollectionInfo& out) const;

    // The record of collections.dat: info, storage and schedule records.
    long ToFile(std::ostream& out) const;
    long FromFile(std::istream& in);

    // Static, so that settings can be checked before a collection is built or a running one is
    // touched.
    static long Validate(const CCollectionInfo& info, const CTimeScheduleInfo& schedule);

    void TimerONCallBack() override;
    void TimerOFFCallBack() override;
    void TimerENDCallBack() override;
    void TimerTRIGGERCallBack() override;

    CTransactionAggregator& GetAggregator() { return VAggregator; }
    CTransactionTracer& GetTracer() { return VTracer; }
    const CCollectionInfo& GetInfo() const { return VInfo; }
    const CCollectionDataStorageInfo& GetStorageInfo() const { return VStorageInfo; }
    const CTimeScheduleInfo& GetScheduleInfo() const { return VScheduleInfo; }

private:
    void SwitchUnlessStopped(int32_t to);

    // Atomic because timer calls change it without the manager's mutex.
    std::atomic<int32_t> VState{STATE_CREATED};
    CTransactionAggregator VAggregator;
    CCollectionInfo VInfo;
    CCollectionDataStorageInfo VStorageInfo;
    CTimeScheduleInfo VScheduleInfo;
    // Not owned, and never null after construction.
    CCollectionManager* VCollectionManager;
    CTransactionTracer VTracer;
    // Null before Initialize and after a stop; ReceiveTransaction then records nothing.
    std::unique_ptr<CzelFilter> VCompiledFilter;
    int VScheduleId = -1;
    bool VSubscribed = false;
    // Created in the constructor and only detached, not deleted, by the destructor.
    CCollectionRelay* VRelay;
};

#endif

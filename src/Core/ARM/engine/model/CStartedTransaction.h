// A transaction instance between its start and its stop: the instance data
// plus the time of the last update and the arrival time, ordered by its
// start handle so that the ARM 2.0 list and the ARM 4.0 tree can hold it.
#ifndef CSTARTED_TRANSACTION_H
#define CSTARTED_TRANSACTION_H

#include <cstddef>
#include <memory>
#include <optional>

#include "engine/model/ArmHandleOwner.h"
#include "engine/model/CArmTransactionInstance.h"
#include "util/misc/CEngineObject.h"
#include "engine/model/TArmMessage.h"
#include "util/classlib/Trees/TreeNode.h"

class CArm4TransactionClass;
class CRawTransaction;

class CStartedTransaction : public CArmTransactionInstance, public CEngineObject, public TreeNode {
public:
    // A lookup key of the given ARM version.
    explicit CStartedTransaction(int32_t armVersion);
    // The ARM 2.0 start.
    explicit CStartedTransaction(const CRawTransaction& start);
    // The ARM 4.0 start; correlators are set afterwards.
    CStartedTransaction(int64_t appInstanceHandle, int64_t startHandle, const CUUID& transactionUUID,
                        const CUUID& transactionClassUUID, const TArmName& userName, const TArmName& furtherName,
                        int32_t contextCount, const TArmName* contextValues, const CzelTimestamp& arrivalTime,
                        const CzelTimestamp& startTime);
    CStartedTransaction(const CStartedTransaction& other);
    virtual CStartedTransaction& operator=(const CStartedTransaction& other);
    ~CStartedTransaction() override;

    // A start makes one and its stop frees it, on the request thread: a block
    // this large would make the allocator consolidate its fast bins on every
    // malloc, so freed blocks wait in a short list of the freeing thread.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    virtual bool operator==(const CStartedTransaction& other) const;
    virtual bool operator!=(const CStartedTransaction& other) const { return !(*this == other); }
    virtual bool operator<(const CStartedTransaction& other) const { return !(*this >= other); }
    virtual bool operator>(const CStartedTransaction& other) const { return *this >= other && !(*this == other); }
    virtual bool operator<=(const CStartedTransaction& other) const { return *this < other || *this == other; }
    virtual bool operator>=(const CStartedTransaction& other) const;

    // ARM 2.0 update and stop; both return 0.
    int32_t Update(const CRawTransaction& update);
    int32_t Stop(const CRawTransaction& stop);
    // ARM 4.0 stop: status and stop time; the values were applied before.
    int32_t Stop(arm_tran_status_e status, const CzelTimestamp& stopTime, TArm4SubbufferMetricValues values);
    // Binds the metric slots to the class's definitions, then applies the values.
    void Update(const CArm4TransactionClass* transactionClass, const TArm4SubbufferMetricValues* values);
    void Update(const TArm4SubbufferMetricValues* values) { Update(values, false); }
    // Applies ARM 4.0 values; counters are created only from the start or stop.
    void Update(const TArm4SubbufferMetricValues* values, bool fromStart);

    void set_VCorrelator(const CArmCorrelator* correlator);
    void set_VParentCorrelator(const CArmCorrelator* correlator);
    void setArrivalTime(CzelTimestamp time);
    const CzelTimestamp* get_VArrivalTime() const { return VArrivalTime ? &*VArrivalTime : nullptr; }
    const CzelTimestamp& get_VLastUpdateTime() const { return VLastUpdateTime; }
    bool get_VIsTransStopped() const { return VIsTransStopped; }
    // The start on the monotonic clock of ArmStopClock.h (0: not known);
    // the stop's place on it gives the duration.
    int64_t get_VStartedAtNs() const { return VStartedAtNs; }
    void set_VStartedAtNs(int64_t ns) { VStartedAtNs = ns; }
    // The process and user that started it: the only ones that may end it.
    const TArmHandleOwner& get_VOwner() const { return VOwner; }
    void set_VOwner(const TArmHandleOwner& owner) { VOwner = owner; }

    void dump(int indent, bool enterExit) override;
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    void removingFromTree() override {}
    void addingToTree() override {}

private:
    // The ARM 2.0 slot loop of an update or a stop.
    void ApplyRawValues(const CRawTransaction& raw, bool stop);

    std::optional<CzelTimestamp> VArrivalTime;
    bool VDeleteOnRemoval = true;
    CzelTimestamp VLastUpdateTime;
    bool VIsTransStopped = false;
    int64_t VStartedAtNs = 0;
    TArmHandleOwner VOwner;
};

#endif

// "CTQueue Reader": the single consumer of completed transactions. It folds
// each into the hourly aggregate of its three transaction UUIDs, evaluates
// edge policies and thresholds, writes instance records and announces new
// edges and completions; its one-minute trigger closes aggregation hours,
// writes "Aggregate.agg" records, schedules uploads and makes realtime sends.
#ifndef CTRANSACTION_QUEUE_READER_H
#define CTRANSACTION_QUEUE_READER_H

#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <random>

#include "engine/aggregation/CAggregateState.h"
#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "engine/model/TArmTransUUID.h"

class AVLTree;
class TSAVLTree;
class CAggregateItem;
class CAggregatedTransaction;
class CArmCorrelator;
class CCompletedTransaction;
class CCompletedTransactionQueue;
class CDataFileManager;
class CEventNotifier;
class CPolicyIDNode;

class CTransactionQueueReader : public CzelThread, public CTimeListener {
public:
    static constexpr const char* kDataFileFormatVersion = "3";

    static CTransactionQueueReader* GetInstance();
    static CzelMutex& VMutex();
    // A reader a test made stands in for the engine's; null restores it.
    static void SetInstance(CTransactionQueueReader* reader);

    // A reader of the given queue (the engine's own is GetInstance's).
    explicit CTransactionQueueReader(CCompletedTransactionQueue* queue);
    ~CTransactionQueueReader() override;
    CTransactionQueueReader(const CTransactionQueueReader&) = delete;
    CTransactionQueueReader& operator=(const CTransactionQueueReader&) = delete;

    void Run() override;
    // Ends the loop: 0, or -132 when the wake-up record found no room.
    long Shutdown();
    unsigned long GetTransactionsNumber() const { return VTransactionsNumber.load(); }

    // The work on one record taken from the queue.
    // aggregate false: a journaled record whose hour was written already.
    void ProcessTransaction(CCompletedTransaction& record, bool aggregate = true);
    // Asks for the lines of a record taken, ahead of its work: the request
    // thread wrote them, and each first read would wait for its core.
    static void Prefetch(const CCompletedTransaction& record);
    // The journal's entries the last run left owed, before the queue's.
    void ReplayJournal();
    // The record's instance record ends its instance file.
    bool InstanceRecordOnDisk(const CCompletedTransaction& record);
    // Before an aggregate's copies go after the instance records in their
    // files: a start after a kill finds the last record begun by the file's
    // tail, and the copies would hide it, so every record processed is
    // marked done first.
    void InstancesDoneBeforeCopies();
    void CheckAndBroadcastNewEdge(const CArmCorrelator* correlator, CEventNotifier* notifier,
                                  const CCompletedTransaction& record);
    // 0; -4 without a correlator; -1233 when the record could not be written.
    long writeInstanceRecord(CCompletedTransaction& record);
    long handleTrxClass(CCompletedTransaction* record);
    static long handleTrxClassID(long) { return 0; }

    // Timer callbacks.
    void TimerONCallBack() override;
    void TimerOFFCallBack() override;
    void TimerENDCallBack() override;
    void TimerTRIGGERCallBack() override;

    void ScheduleAggregatorDump();
    // The number of aggregates whose copies of the extremes the disk refused
    // (kept for the next write).
    int writeAggregateRecords(long hour, bool partial, bool checkUpload);
    // The written hour's upload: now, queued for this agent's minute, or none.
    void ScheduleUploadOf(long hour, bool partial);
    long FlushAggregates(bool edges, long policyID, bool removeAfterFlush);
    void uploadRealtimeSendPolicies(AVLTree* list, long time);

    bool setVUploadInterval(unsigned char hours);
    bool setVUploadStartTime(unsigned char hour);
    unsigned char getVUploadInterval() const { return VUploadInterval.load(); }
    unsigned char getVUploadStartTime() const { return VUploadStartTime.load(); }
    void setRealtimeSendInterval(unsigned long minutes);
    unsigned long getRealtimeSendInterval() const { return VRealtimeSendInterval.load(); }
    void set_VCurrentAggHour(long hour) { VCurrentAggHour.store(hour); }
    void set_VCurrentAggHour();
    long get_VCurrentAggHour() const { return VCurrentAggHour.load(); }
    // This agent's stagger minute (drawn when the thread starts).
    int getRandInterval() const { return VRandInterval; }
    void setRandInterval(int minute) { VRandInterval = minute; }

    void checkForUpgrade();
    long loadExistingAggregates(long hour);
    long loadExistingAggregates() { return loadExistingAggregates(get_VCurrentAggHour()); }
    long walkCurrentTree(const char* path);
    long processFile(const char* path);
    long addAggregate(bool isEdge, CAggregatedTransaction* aggregate, TArmTransUUID origin, TArmTransUUID parent,
                      TArmTransUUID own);

    // The number of items in the current lists (edge or not).
    long AggregateCount(bool edges);

    // A checkpoint: the open aggregates written as the hour's partial
    // records, and the journal told what they cover. Taken every
    // kCheckpointSeconds by the reader, at a clean stop and before a policy
    // change takes effect.
    static constexpr long kCheckpointSeconds = 3;
    void Checkpoint();

private:
    void FindOrCreate(TSAVLTree*& list, bool edge, const TArmTransUUID& origin, const TArmTransUUID& parent,
                      const TArmTransUUID& own, CCompletedTransaction& record, bool violated, bool discovery);
    void Evict(TSAVLTree* list, bool edge);
    void HandleCompleted(CCompletedTransaction& record);
    // Under the class mutex; processed: the last record whose work is done.
    void CheckpointLocked(uint64_t processed);
    // Under the class mutex: an aggregate of the key set aside by a policy
    // change this hour goes on in list.
    CAggregateItem* Adopt(TSAVLTree* list, CAggregateItem& key);
    bool CheckpointDue() const;
    static void DeleteAllNodes(AVLTree* tree, int* count);

    std::atomic<bool> VRunning{true};
    TSAVLTree* VNonEdgeAggList = nullptr;
    TSAVLTree* VEdgeAggList = nullptr;
    TSAVLTree* VWriteNonEdgeAggList = nullptr;
    TSAVLTree* VWriteEdgeAggList = nullptr;
    TSAVLTree* VEdgeCache = nullptr;
    // The key VEdgeCache found last, while no other key was used in it.
    TArmTransUUID VLastEdge;
    bool VLastEdgeFound = false;
    // The item FindOrCreate used last in each list (non-edge, edge), under
    // the class mutex: records of one key come in runs. Trusted only while
    // it is still its list's latest use, which proves it is alive there.
    struct TLastAggregate {
        TSAVLTree* list = nullptr;
        CAggregateItem* item = nullptr;
    };
    TLastAggregate VLastAggregate[2];
    TSAVLTree* VSubTransEdgeCache = nullptr;
    TSAVLTree* VRealtimeSendPolicies = nullptr;
    // The hour's aggregates of policies removed or changed: written, out of
    // the lookup, taken up again when their key comes back, written with
    // the hour (edge and non-edge).
    TSAVLTree* VRetiredEdgeAggList = nullptr;
    TSAVLTree* VRetiredNonEdgeAggList = nullptr;
    CCompletedTransactionQueue* VCompletedQueue;
    std::atomic<uint64_t> VProcessedSeq{0};
    std::atomic<bool> VHourWriting{false};
    // One minute's work at a time: the timer's, or the reader's when a
    // record stopped past the hour the timer has not closed yet.
    std::mutex VMinuteMutex;
    // An ended hour whose write failed (a full disk): its lists are kept
    // and written with the next checkpoint that is.
    std::atomic<long> VHourOwed{0};
    // The ended hour whose scheduled upload waits for its write.
    std::atomic<long> VUploadOwed{0};
    // The states the aggregates being loaded go on from.
    CAggregateState VLoading;
    std::atomic<long> VCheckpointAt{0};  // monotonic milliseconds
    uint64_t VCheckpointMoves = 0;  // the data tree's moves it has seen
    bool VCheckpointAll = false;    // the last one failed: all again
    std::atomic<unsigned long> VTransactionsNumber{0};
    int VScheduleID = -1;
    CTimeScheduleInfo VScheduleInfo;
    std::atomic<unsigned char> VUploadStartTime{0};
    std::atomic<unsigned char> VUploadInterval{1};
    std::atomic<long> VCurrentAggHour{0};
    std::atomic<unsigned long> VRealtimeSendInterval{0};

    // Upload schedule, used by the timer's thread alone.
    int VRandInterval = 0;
    bool VDoUpload = false;
    long VQueuedUpload = 0;
    // The last minute (seconds / 60) whose work was done: an ON and a trigger
    // in the same minute do it once.
    long VLastMinuteDone = -1;
    bool VSubscribing = false;
};

#endif

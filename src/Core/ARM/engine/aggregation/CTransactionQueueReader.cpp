#include "engine/aggregation/CTransactionQueueReader.h"

#include <sys/time.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "engine/aggregation/AggregationKey.h"
#include "engine/aggregation/CAggregateItem.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/data/CDataFileManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/events/CEventBroadcaster.h"
#include "engine/aggregation/CPolicyIDNode.h"
#include "engine/aggregation/CReaderPolicies.h"
#include "engine/data/CRequestJournal.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/events/EventNotifierAccess.h"
#include "engine/data/PartialAggregates.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "engine/aggregation/TreeItems.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
const char kRun[] = "CTransactionQueueReader::Run()";
constexpr int kStatusIgnore = 3;
constexpr int kFailuresBeforeShutdown = 10;
// Shutdown's record, told apart from a record without a correlator: no
// journal entry has this number.
constexpr uint64_t kWakeSeq = ~0ull;
// At most one turn's records (and some) in one take off the queue.
constexpr size_t kTakenAtOnce = 128;
// Records between two looks whether a checkpoint is due.
constexpr size_t kRecordsAClockRead = 16;

TSAVLTree* NewAggList() { return new TSAVLTree(0, false); }

TSAVLTree* NewCache() {
    auto* t = new TSAVLTree(0, true);
    t->setMaxSize(CEUInfo::GetEdgeListCacheSize());
    t->setRemoveCount(CEUInfo::GetEdgeListCacheRemoveCount());
    return t;
}

void HandleTransCompleteBroadcast(CEventNotifier* notifier, CCompletedTransaction& record) {
    if (notifier == nullptr) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s: ERROR, Pointer to CEventBropadcaster singleton is NULL.",
                        "handleTransCompleteBroadcast");
        return;
    }
    // The engine's broadcaster itself without a cast's search: every record asks.
    auto* broadcaster = typeid(*notifier) == typeid(CEventBroadcaster) ? static_cast<CEventBroadcaster*>(notifier)
                                                                      : dynamic_cast<CEventBroadcaster*>(notifier);
    if (broadcaster == nullptr || broadcaster->mayHaveTransCompleteListener())
        notifier->notifyTransactionCompleted(&record);
}

long NowSeconds() {
    struct timeval now;
    CzelTimeUtil::Now(&now);
    return static_cast<long>(now.tv_sec);
}

// The hour a transaction belongs to: that of its stop, the carry of the
// fractions of a second included.
long StopHour(const CCompletedTransaction& record) {
    const CzelTimestamp& start = record.get_VStartTime();
    const CzelTimestamp& response = record.get_VResponseTime();
    const long stop = static_cast<long>(start.GetSeconds()) + static_cast<long>(response.GetSeconds()) +
                      static_cast<long>((static_cast<uint64_t>(start.GetNanoseconds()) + response.GetNanoseconds()) /
                                        1000000000u);
    return (stop / 3600) * 3600;
}

}  // namespace

CzelMutex& CTransactionQueueReader::VMutex() {
    static CzelMutex m;
    return m;
}

namespace {
std::atomic<CTransactionQueueReader*> gInstalled{nullptr};
}  // namespace

void CTransactionQueueReader::SetInstance(CTransactionQueueReader* reader) { gInstalled.store(reader); }

CTransactionQueueReader* CTransactionQueueReader::GetInstance() {
    if (CTransactionQueueReader* installed = gInstalled.load()) return installed;
    ZelScopedLock lock(VMutex());
    static CTransactionQueueReader* instance = new CTransactionQueueReader(CCompletedTransactionQueue::GetInstance());
    return instance;
}

CTransactionQueueReader::CTransactionQueueReader(CCompletedTransactionQueue* queue)
    : CzelThread("CTQueue Reader"), VCompletedQueue(queue) {
    set_VCurrentAggHour();
    VNonEdgeAggList = NewAggList();
    VEdgeAggList = NewAggList();
    VEdgeCache = NewCache();
    VSubTransEdgeCache = NewCache();
    VRealtimeSendPolicies = NewAggList();
    VRetiredEdgeAggList = NewAggList();
    VRetiredNonEdgeAggList = NewAggList();
    setVUploadInterval(1);
    setVUploadStartTime(0);
    setRealtimeSendInterval(0);
    checkForUpgrade();
}

CTransactionQueueReader::~CTransactionQueueReader() {
    {
        ZelScopedLock lock(VMutex());
        for (TSAVLTree** list : {&VNonEdgeAggList, &VWriteNonEdgeAggList, &VEdgeAggList, &VWriteEdgeAggList,
                                 &VRetiredEdgeAggList, &VRetiredNonEdgeAggList}) {
            DeleteAllNodes(*list, nullptr);
            delete *list;
            *list = nullptr;
        }
        delete VEdgeCache;
        VEdgeCache = nullptr;
        delete VSubTransEdgeCache;
        VSubTransEdgeCache = nullptr;
    }
    delete VRealtimeSendPolicies;
    VRealtimeSendPolicies = nullptr;
}

void CTransactionQueueReader::set_VCurrentAggHour() { VCurrentAggHour.store((NowSeconds() / 3600) * 3600); }

long CTransactionQueueReader::AggregateCount(bool edges) {
    ZelScopedLock lock(VMutex());
    TSAVLTree* list = edges ? VEdgeAggList : VNonEdgeAggList;
    return list != nullptr ? list->getSize() : 0;
}

long CTransactionQueueReader::Shutdown() {
    VRunning.store(false);
    // The reader takes what is queued before this record: it gets room.
    long rc = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        CCompletedTransaction wake;
        wake.set_VJournalSeq(kWakeSeq);
        rc = VCompletedQueue->AddCompletedTransaction(wake, 500);
        if (rc == 0 || GetState() != THREAD_STARTED) break;
    }
    return rc;
}

long CTransactionQueueReader::handleTrxClass(CCompletedTransaction* record) {
    return handleTrxClassID(record != nullptr ? record->get_VTransClassID() : 0);
}

void CTransactionQueueReader::Run() {
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread BEGIN  <--------------", kRun);
    // A generator of this object's own: rand() is shared by the process.
    std::mt19937 generator(static_cast<unsigned>(NowSeconds()));
    const int stagger = CEUInfo::getUploadStaggerInterval();
    VRandInterval = stagger > 0 ? static_cast<int>(generator() % static_cast<unsigned>(stagger)) : 0;
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "This agent will upload at %d past the hour.", VRandInterval);
    {
        // The hours the replay ended are written with the first checkpoint.
        CDataFileManager::TStaging staging;
        ReplayJournal();
        Checkpoint();
    }
    ScheduleAggregatorDump();

    CRequestJournal& journal = CRequestJournal::Get();
    int failures = 0;
    double totalMs = 0.0;
    // Taken together: a turn's records cost one lock, not one a record.
    // Each is worked on where the request thread built it, and given back
    // to the queue with the next take.
    std::vector<CCompletedTransactionQueue::TSlot> batch(kTakenAtOnce);
    bool stopping = false;
    while (!stopping) {
        const size_t n = VCompletedQueue->GetCompletedTransactions(batch.data(), batch.size(), journal.IsOpen() ? 1000 : -1);
        if (n == 0 && VCompletedQueue->Capacity() != 0) {
            // Past half its bound the journal may hold records until a
            // rotation makes room: they come only after it.
            if (journal.Uncovered() || journal.Full()) Checkpoint();
            continue;
        }
        if (n == 0) {
            const long rc = VAKT_NO_MEMORY;
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                            "%s: There was an error while reading the completed transactions queue (error %ld)", kRun,
                            rc);
            if (++failures >= kFailuresBeforeShutdown) {
                CzelErrorManager::AddFunction(kRun);
                CzelLog::WriteStackDump(VAKT_COMP_ARMSERVER);
                // Hands the code over and returns: the shutdown joins this thread.
                CEngine::ManageError(kComp, rc);
            }
            continue;
        }
        // Timed a batch at once: two clock reads a record cost more than some records.
        const int64_t start = CzelTimeUtil::MonotonicNs();
        if (n > 0) Prefetch(*batch[0]);
        for (size_t i = 0; i < n && !stopping; ++i) {
            CCompletedTransaction& record = *batch[i];
            if (i + 1 < n) Prefetch(*batch[i + 1]);
            // Stopped in order: what was queued before Shutdown's record, all
            // of it journaled and acknowledged, is taken first.
            if (record.get_VCorrelator() == nullptr && record.get_VJournalSeq() == kWakeSeq) {
                stopping = !VRunning.load();
                continue;
            }
            if (record.get_VStatus() != kStatusIgnore) failures = 0;
            // A record that stopped in an hour the timer has not begun yet (it
            // runs once a minute) closes the ended hour first: it belongs to its
            // own hour, not to the one before.
            if (record.get_VCorrelator() != nullptr && StopHour(record) > get_VCurrentAggHour() &&
                (NowSeconds() / 3600) * 3600 >= StopHour(record))
                TimerTRIGGERCallBack();
            ProcessTransaction(record);
            if (record.get_VJournalSeq() != 0) VProcessedSeq.store(record.get_VJournalSeq());
            // The clock read every few records and after the batch's last,
            // not after each: a read cost as much as some records.
            const bool look = (i + 1) % kRecordsAClockRead == 0 || i + 1 == n;
            if (look && journal.IsOpen() && CheckpointDue()) Checkpoint();
        }
        // A duration: no step of the wall clock or its offset counts in it.
        totalMs += CzelTimeUtil::ElapsedMs(start);
    }
    // A clean stop keeps everything measured: the next run loads it.
    Checkpoint();
    // Stopped in order: the next run starts without this run's policies.
    journal.MarkCleanStop();

    const unsigned long n = VTransactionsNumber.load();
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                    "%s: Processed[%lu] Transactions. With Total time spent processing[%f] with average[%f]", kRun, n,
                    totalMs, n == 0 ? 0.0 : totalMs / n);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread END  <--------------", kRun);
}


// A record of an hour that ended while the engine was down goes into that
// hour's aggregates (its checkpoint loaded first), written as that hour's
// full records once the replay is done.
void CTransactionQueueReader::ReplayJournal() {
    const long current = get_VCurrentAggHour();
    struct TEnded {
        TSAVLTree* edges;
        TSAVLTree* others;
    };
    std::map<long, TEnded> ended;
    // Runs work with the lists and the hour of the record's stop.
    const auto inHourOf = [&](const CCompletedTransaction& record, const std::function<void()>& work) {
        const long hour = StopHour(record);
        if (hour >= current || hour <= 0) return work();
        auto it = ended.find(hour);
        const bool fresh = it == ended.end();
        if (fresh) it = ended.emplace(hour, TEnded{NewAggList(), NewAggList()}).first;
        const auto swap = [&] {
            ZelScopedLock lock(VMutex());
            std::swap(VEdgeAggList, it->second.edges);
            std::swap(VNonEdgeAggList, it->second.others);
            set_VCurrentAggHour(get_VCurrentAggHour() == current ? hour : current);
        };
        swap();
        if (fresh) loadExistingAggregates(hour);
        work();
        swap();
    };
    CRequestJournal::Get().Replay(
        [&](CCompletedTransaction& record, bool aggregate, bool instance) {
            if (!instance) record.wasWritten();
            inHourOf(record, [&] { ProcessTransaction(record, aggregate); });
            VProcessedSeq.store(record.get_VJournalSeq());
        },
        [&](const CCompletedTransaction& record) {
            bool onDisk = false;
            inHourOf(record, [&] { onDisk = InstanceRecordOnDisk(record); });
            return onDisk;
        });
    // The latest ended hour goes as an hourly write does: kept, its copies
    // too, while the disk refuses it, and written with the checkpoints that
    // follow; till then the journal keeps its entries for the next start.
    const long owed = ended.empty() || VHourOwed.load() != 0 ? 0 : ended.rbegin()->first;
    InstancesDoneBeforeCopies();
    for (auto& e : ended) {
        if (e.first == owed) {
            ZelScopedLock lock(VMutex());
            for (TSAVLTree** w : {&VWriteNonEdgeAggList, &VWriteEdgeAggList}) {
                DeleteAllNodes(*w, nullptr);
                delete *w;
            }
            VWriteEdgeAggList = e.second.edges;
            VWriteNonEdgeAggList = e.second.others;
            VHourOwed.store(owed);
            continue;
        }
        for (TSAVLTree* list : {e.second.edges, e.second.others}) {
            int count = 0;
            for (CAggregateItem* item : TreeItems<CAggregateItem>(list))
                if (CEUInfo::getPersistAgg() && item->ToFile(e.first, 0, false) != 0) ++count;
            if (count != 0)
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s: [%d] aggregate records of hour [%ld] not written", kRun,
                                count, e.first);
            DeleteAllNodes(list, nullptr);
            delete list;
        }
    }
}

void CTransactionQueueReader::InstancesDoneBeforeCopies() {
    CRequestJournal::Get().InstancesDone(VProcessedSeq.load());
}

bool CTransactionQueueReader::InstanceRecordOnDisk(const CCompletedTransaction& record) {
    const CArmCorrelator* c = record.get_VCorrelator();
    if (c == nullptr) return false;
    TAggregationKey key = MakeAggregationKey(*c, record.get_VParentCorrelator(), false);
    key.origin = MakeTransUUID(c->get_VOriginHostUUID(), 0, c->get_VOriginTransClassID());
    char prefix[1025];
    if (CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(sizeof prefix, prefix, get_VCurrentAggHour(), false,
                                                         c->get_VPolicyID(), key.origin, key.parent, key.own) != 0)
        return false;
    CCompletedTransaction copy(record);
    std::ostringstream bytes;
    copy.DataToFile(bytes, true);
    const std::string tail = bytes.str();
    std::ifstream in(std::string(prefix) + "Instance.raw", std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < static_cast<std::streamoff>(tail.size())) return false;
    std::string last(tail.size(), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(&last[0], static_cast<std::streamsize>(last.size()));
    // The first byte is why it was written, set only while it was processed.
    return in.good() && last.compare(1, std::string::npos, tail, 1, std::string::npos) == 0;
}

void CTransactionQueueReader::Prefetch(const CCompletedTransaction& record) {
    const char* bytes = reinterpret_cast<const char*>(&record);
    for (size_t at = 0; at < sizeof record; at += 64) __builtin_prefetch(bytes + at);
}

void CTransactionQueueReader::ProcessTransaction(CCompletedTransaction& record, bool aggregate) {
    CEventNotifier* notifier = GetEventNotifier();
    if (record.get_VStatus() == kStatusIgnore) {
        HandleTransCompleteBroadcast(notifier, record);
        CzelLog::LogMsg(kComp, VAKT_LOG_MED, "%s: ARM_IGNORE status code, ignoring transaction.", kRun);
        return;
    }
    const CArmCorrelator* c = record.get_VCorrelator();
    if (c == nullptr) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MED, "%s, Error: Completed transaction found without a correlator!", kRun);
        const char* detail = record.get_VTransactionDetail();
        CzelLog::LogMsg(kComp, VAKT_LOG_MED, " appname:username:trans:detail {%.127s:%.127s:%.3619s:%.127s} classid=%d",
                        record.get_VApplicationName().get_name(), record.get_VUserName().get_name(),
                        record.get_VTransactionName().get_name(), detail != nullptr ? detail : "",
                        record.get_VTransClassID());
        EngineStatus::NoteLost(ZMR_LOST_NO_CORRELATOR);
        return;
    }
    if (c->isRealtimeSendCorrelator()) {
        auto* node = new CPolicyIDNode(c->get_VPolicyID());
        ZelScopedLock lock(VMutex());
        if (!VRealtimeSendPolicies->addNode(node)) delete node;
    }
    // Only the reader's thread adds (others read): no locked add a record.
    VTransactionsNumber.store(VTransactionsNumber.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    EngineStatus::NoteCompleted(record.get_VStatus());

    const CArmCorrelator* parent = record.get_VParentCorrelator();
    bool violated = false;
    bool edgePath = false;
    if (parent == nullptr) {
        TEdgeVerdict edge = CReaderPolicies::Get().EvaluateEdge(record, c->get_VPolicyID());
        if (!edge.found) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MED, "%s, Error: Completed Edge transaction found but can't find Edge Policy!",
                            kRun);
            EngineStatus::NoteLost(ZMR_LOST_NO_EDGE_POLICY);
            return;
        }
        edgePath = !edge.discovery;
        violated = edgePath && edge.violation != 0;
    }
    const bool arm4 = record.get_VArmVersion() == 4;
    const long long handle = arm4 ? static_cast<long long>(record.get_Arm4StartHandle()) : record.get_VStartHandle();
    TAggregationKey key = MakeAggregationKey(*c, parent);
    if (edgePath) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        arm4 ? "Edge Transaction Completed: startHandle[%lld]" : "Edge Transaction Completed: startID[%lld]",
                        handle);
        if (aggregate) FindOrCreate(VEdgeAggList, true, key.origin, key.parent, key.own, record, violated, false);
        CheckAndBroadcastNewEdge(c, notifier, record);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        arm4 ? "Edge Discovery or SubTransaction Completed: startHandle[%lld]"
                             : "Edge Discovery or SubTransaction Completed: startID[%lld]",
                        handle);
        handleTrxClass(&record);
        TThresholdVerdict t = CReaderPolicies::Get().EvaluateThreshold(record, c->get_VPatternID());
        if (t.found) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Found sub transaction threshold: PatternID[%ld]", t.patternID);
            violated = t.violation != 0;
        }
        if (aggregate)
            FindOrCreate(VNonEdgeAggList, false, key.origin, key.parent, key.own, record, violated, parent == nullptr);
        if (parent != nullptr) CheckAndBroadcastNewEdge(c, notifier, record);
    }

    const unsigned char trace = c->get_VFlags() & CArmCorrelator::kFlagAgentTrace;
    if (trace != 0) record.set_VTransType(CCompletedTransaction::kAgentTrace);
    if (violated) record.set_VTransType(CCompletedTransaction::kViolated);
    if (trace != 0 || violated) {
        const bool persist = CEUInfo::getPersistInst();
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "%s: Instance Trace[%d] Violations[%d] persisting[%d], writing instance record.", kRun, trace,
                        violated ? 1 : 0, persist ? 1 : 0);
        if (persist) {
            long rc = writeInstanceRecord(record);
            if (rc != 0)
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                                "%s: There was an error while writing the completed transaction instance(error %ld)",
                                kRun, rc);
        }
    }
    HandleTransCompleteBroadcast(notifier, record);
}

void CTransactionQueueReader::FindOrCreate(TSAVLTree*& list, bool edge, const TArmTransUUID& origin,
                                           const TArmTransUUID& parent, const TArmTransUUID& own,
                                           CCompletedTransaction& record, bool violated, bool discovery) {
    ZelScopedLock lock(VMutex());
    CRequestJournal::Get().Aggregated(record.get_VJournalSeq());
    TLastAggregate& last = VLastAggregate[edge ? 1 : 0];
    CAggregateItem* found = nullptr;
    // The latest use needs no lookup, and a lookup's touch would change no order.
    if (last.list == list && last.item != nullptr && static_cast<CAggregateItem*>(list->getMRUNode()) == last.item &&
        last.item->getOrigin() == origin && last.item->getParent() == parent && last.item->getOwn() == own)
        found = last.item;
    if (found == nullptr) {
        CAggregateItem search;
        search.setID(origin, parent, own);
        found = static_cast<CAggregateItem*>(list->findNode(&search));
        if (found == nullptr) found = Adopt(list, search);
    }
    if (found != nullptr && found->getAggregator() != nullptr) {
        last = TLastAggregate{list, found};
        found->getAggregator()->AddTransaction(record, nullptr, violated);
        found->setDirty(true);
        return;
    }
    auto* item = new CAggregateItem(new CAggregatedTransaction(record, nullptr, violated, discovery), origin, parent,
                                    own);
    if (!list->addNode(item)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        edge ? "%s, ERROR: Failed to add the CAggregateItem to the Edge aggregate list"
                             : "%s, ERROR: Failed to add the CAggregateItem to the non-Edge aggregate list",
                        kRun);
        delete item;
        return;
    }
    last = TLastAggregate{list, item};
    // A full list holds MaxAggregators items; the next new key evicts.
    const long max = CEUInfo::GetAggregatorsSize();
    if (max > 0 && list->getSize() > max) Evict(list, edge);
}

// Called with the class mutex held.
void CTransactionQueueReader::Evict(TSAVLTree* list, bool edge) {
    const long count = CEUInfo::GetAggregatorsRemoveCount();
    const bool persist = CEUInfo::getPersistAgg();
    CzelLog::LogMsg(kComp, VAKT_LOG_MED,
                    edge ? "%s : Max aggregator size reached in Edge list. Flushing and removing oldest %ld aggregators, "
                           "persisting[%d]."
                         : "%s : Max aggregator size reached in subtransaction/Discovery list. Flushing and removing "
                           "oldest %ld aggregators, persisting[%d].",
                    kRun, count, persist ? 1 : 0);
    // Written with the checkpoint below, under its number.
    CDataFileManager::TStaging staging;
    for (long i = 0; i < count; ++i) {
        auto* oldest = static_cast<CAggregateItem*>(list->getLRUNode());
        if (oldest == nullptr) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR %s : Unexpected end of Aggregate LRU list.", kRun);
            continue;
        }
        if (persist) {
            InstancesDoneBeforeCopies();
            oldest->ToFile(get_VCurrentAggHour(), 1, false);
        }
        if (!list->removeNode(oldest)) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                            edge ? "ERROR %s : Error removing node for Edge AggregateList."
                                 : "ERROR %s : Error removing node for Subtransaction/Discovery AggregateList.",
                            kRun);
            continue;
        }
        delete oldest;
    }
    // What was evicted goes to disk now: the next start loads it, so the
    // journal must not give it again.
    CheckpointLocked(VProcessedSeq.load());
}

void CTransactionQueueReader::CheckAndBroadcastNewEdge(const CArmCorrelator* c, CEventNotifier* notifier,
                                                       const CCompletedTransaction& record) {
    TArmTransUUID key = MakeTransUUID(c->get_VOriginHostUUID(), c->get_VPolicyID(), 0);
    // The edge the cache found last is still in it and its latest use: the
    // same edge again, as most records are, needs no lookup under its lock.
    if (VLastEdgeFound && key == VLastEdge) return;
    if (VEdgeCache->findNode(&key) != nullptr) {
        VLastEdge = key;
        VLastEdgeFound = true;
        return;
    }
    // An edge added may push the last one out.
    VLastEdgeFound = false;
    if (!record.HasParentTransaction()) {
        VEdgeCache->addNode(new TArmTransUUID(key));
        VSubTransEdgeCache->removeNode(&key);
    } else {
        if (VSubTransEdgeCache->findNode(&key) != nullptr) return;
        VSubTransEdgeCache->addNode(new TArmTransUUID(key));
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Found a new Edge to broadcast for policyID[%d]",
                    "CTransactionQueueReader::CheckAndBroadcastNewEdge", c->get_VPolicyID());
    // Copied only for a new edge: every other record goes by without one.
    CCompletedTransaction copy(record);
    if (notifier == nullptr)
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: Pointer to CEventBroadcaster singleton is NULL.");
    else if (!notifier->notifyNewEdge(&copy))
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: Failed to send new Edge notification to the Event Broadcaster.");
}

long CTransactionQueueReader::writeInstanceRecord(CCompletedTransaction& record) {
    const char fn[] = "CTransactionQueueReader::writeInstanceRecord(CCompletedTransaction)";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "BEGIN %s", fn);
    const CArmCorrelator* c = record.get_VCorrelator();
    if (c == nullptr) return -4;
    long result = 0;
    if (!record.get_VWasWritten()) {
        // The instance files' key keeps the policy IDs 0.
        TAggregationKey key = MakeAggregationKey(*c, record.get_VParentCorrelator(), false);
        key.origin = MakeTransUUID(c->get_VOriginHostUUID(), 0, c->get_VOriginTransClassID());
        CDataFileManager* files = CDataFileManager::GetInstance();
        ZelScopedLock tree(CDataFileManager::TreeMutex());
        CRequestJournal::Get().InstanceBegun(record.get_VJournalSeq());
        std::ofstream* out = files->open(CDataFileManager::KIND_INSTANCE_RAW, c->get_VPolicyID(), key.origin,
                                         key.parent, key.own, get_VCurrentAggHour(),
                                         std::ios::out | std::ios::app | std::ios::binary);
        if (out == nullptr) {
            result = CDataFileManager::kRecordLost;
        } else {
            record.InfoToFile(*out, true);
            record.DataToFile(*out, true);
            out->flush();
            if (!out->good()) result = CDataFileManager::kRecordLost;
            files->close(out, result != 0);
        }
        if (result != 0) {
            // A full disk loses every record for a while: traced throttled,
            // counted each.
            static long lost = 0;
            if (lost++ % 1000 == 0)
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR: instance record lost [%ld], [%ld] so far", fn, result,
                                lost);
            files->RecordLost();
            // Counted once: a replay after a kill does not write it again.
            CRequestJournal::Get().InstancesDone(record.get_VJournalSeq());
        }
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Skipping writing a completed transaction that was already written",
                        fn);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "END %s", fn);
    return result;
}

void CTransactionQueueReader::DeleteAllNodes(AVLTree* tree, int* count) {
    if (tree == nullptr) return;
    std::vector<CAggregateItem*> items;
    tree->walkInOrder([&items](TreeNode& n) { items.push_back(static_cast<CAggregateItem*>(&n)); });
    for (CAggregateItem* item : items) {
        tree->removeNode(item);
        delete item;
        if (count != nullptr) ++*count;
    }
}

namespace {
// An upload that asks for partial aggregates forces them to disk here first.
long ForcePartialAggregates(long policyID) {
    const char fn[] = "CDataFileManager::ForcePartialAggregates()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER, policyID[%ld]", fn, policyID);
    CTransactionQueueReader* reader = CTransactionQueueReader::GetInstance();
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Flush edge aggregates", fn);
    long result = reader->FlushAggregates(true, policyID, false);
    if (result != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: Failed to flush aggregates for edges, policyID[%ld]", fn,
                        policyID);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Flush non-edge aggregates", fn);
        result = reader->FlushAggregates(false, policyID, false);
        if (result != 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: Failed to flush aggregates for non-edges, policyID[%ld]",
                            fn, policyID);
        else
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s All aggregates flushed!", fn);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, result[%ld]", fn, result);
    return result;
}

[[maybe_unused]] const bool kFlushesForUploads = (SetPartialAggregateFlush(&ForcePartialAggregates), true);
}  // namespace

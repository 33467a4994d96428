// The reader's checkpoints: the open aggregates written as the current
// hour's partial "Aggregate.agg" records (the files a restart within the
// hour loads), then the journal told the number they cover, so that it
// replays only what came after and can drop the rest.
#include <chrono>
#include <thread>
#include <vector>

#include "engine/aggregation/CAggregateItem.h"
#include "engine/aggregation/CAggregateState.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/data/CRequestJournal.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "engine/aggregation/OwedCopies.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "engine/aggregation/TreeItems.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
// A move of the data tree during a checkpoint takes files it wrote: it is
// written again whole, a few times at most.
constexpr int kAttempts = 3;

long MonotonicMs() { return static_cast<long>(CzelTimeUtil::MonotonicNs() / 1000000); }
// While the journal is past half its bound: it grows by megabytes a second.
constexpr long kFullCheckpointMs = 200;

}  // namespace

void CTransactionQueueReader::Checkpoint() {
    ZelScopedLock lock(VMutex());
    // On the reader's thread, between records: every record taken is done.
    CheckpointLocked(VProcessedSeq.load());
    CRequestJournal::Get().InstancesDone(VProcessedSeq.load());
}

void CTransactionQueueReader::CheckpointLocked(uint64_t processed) {
    // The hour being written by the hourly timer is covered by its own
    // checkpoint first: this one's number counts it as on disk.
    while (VHourWriting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CRequestJournal& journal = CRequestJournal::Get();
    const uint64_t covered = journal.LastAggregated();
    VCheckpointAt = MonotonicMs();
    CDataFileManager* files = CDataFileManager::GetInstance();
    const long hour = get_VCurrentAggHour();
    const bool persist = CEUInfo::getPersistAgg();
    // What the caller staged (an eviction, a flush, an ended hour) is
    // written with this checkpoint's records.
    CDataFileManager::TStaging staging;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint64_t moves = files->Moves();
        // After a move (an upload) the tree lacks what was written before.
        const bool all = moves != VCheckpointMoves || VCheckpointAll;
        std::vector<CAggregateItem*> staged;
        std::vector<const CAggregatedTransaction*> states;
        long failed = 0;
        for (TSAVLTree* list : {VEdgeAggList, VNonEdgeAggList, VRetiredEdgeAggList, VRetiredNonEdgeAggList}) {
            const bool retired = list == VRetiredEdgeAggList || list == VRetiredNonEdgeAggList;
            if (!persist) continue;
            for (CAggregateItem* item : TreeItems<CAggregateItem>(list)) {
                if (item->getAggregator() == nullptr) continue;
                states.push_back(item->getAggregator());
                if ((retired && !all) || (!all && !item->isDirty())) continue;
                if (item->getAggregator()->CheckpointToFile(hour) != 0) {
                    ++failed;
                    continue;
                }
                staged.push_back(item);
            }
        }
        // An ended hour the disk had no room for goes with it, whole.
        const long owed = VHourOwed.load();
        const int refused = owed != 0 ? writeAggregateRecords(owed, false, false) : 0;
        VCheckpointMoves = moves;
        // A record without a path is never written (counted lost): it
        // holds back no coverage.
        if (failed != 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CTransactionQueueReader: [%ld] checkpoint records have no file",
                            failed);
        CDataFileManager::TFiles records = CDataFileManager::TStaging::Take();
        // What the records cannot hold goes with them, whenever one changed.
        if (journal.IsOpen() && (!records.empty() || all))
            records.emplace_back(journal.Dir() + "/" + CAggregateState::kFileName, CAggregateState::Save(hour, states));
        const long copies = refused != 0 ? owedcopies::Count({VWriteEdgeAggList, VWriteNonEdgeAggList}) : 0;
        const bool carried = journal.IsOpen() && owedcopies::Add(records, journal.Dir(), owed, copies);
        if (!journal.Checkpointed(covered, processed, records)) {
            // The journal keeps what the disk does not; every record is
            // written again with the next one.
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CTransactionQueueReader: checkpoint not written, kept in the journal");
            VCheckpointAll = true;
            return;
        }
        for (CAggregateItem* item : staged) item->setDirty(false);
        if (carried) owedcopies::Stored(copies);
        VCheckpointAll = false;
        if (owed != 0 && refused == 0) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CTransactionQueueReader: the aggregates of hour [%ld] written", owed);
            VHourOwed.store(0);
        }
        if (files->Moves() == moves) return;
    }
}

// Sooner while the journal is past half its bound: the checkpoint cuts it.
bool CTransactionQueueReader::CheckpointDue() const
{
    return MonotonicMs() - VCheckpointAt.load() >=
           (CRequestJournal::Get().Full() ? kFullCheckpointMs : kCheckpointSeconds * 1000);
}

CAggregateItem* CTransactionQueueReader::Adopt(TSAVLTree* list, CAggregateItem& key) {
    for (TSAVLTree* retired : {VRetiredEdgeAggList, VRetiredNonEdgeAggList}) {
        auto* found = static_cast<CAggregateItem*>(retired->findNode(&key));
        if (found == nullptr) continue;
        retired->removeNode(found);
        if (list->addNode(found)) return found;
        delete found;
        return nullptr;
    }
    return nullptr;
}

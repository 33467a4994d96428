// The reader's checkpoints: the open aggregates written as the current
// hour's partial "Aggregate.agg" records (the files a restart within the
// hour loads), then the journal told the number they cover, so that it
// replays only what came after and can drop the rest.
#include <chrono>

#include "CAggregateItem.h"
#include "CAggregatedTransaction.h"
#include "CDataFileManager.h"
#include "CEUInfo.h"
#include "CRequestJournal.h"
#include "CTransactionQueueReader.h"
#include "CzelLog.h"
#include "TSAVLTree.h"
#include "TreeItems.h"
#include "ZelScopedLock.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
// A move of the data tree during a checkpoint takes files it wrote: it is
// written again whole, a few times at most.
constexpr int kAttempts = 3;

long MonotonicSeconds() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void CTransactionQueueReader::Checkpoint() {
    ZelScopedLock lock(VMutex());
    // On the reader's thread, between records: every record taken is done.
    CheckpointLocked(VProcessedSeq.load());
    CRequestJournal::Get().InstancesDone(VProcessedSeq.load());
}

void CTransactionQueueReader::CheckpointLocked(uint64_t processed) {
    CRequestJournal& journal = CRequestJournal::Get();
    const uint64_t covered = journal.LastAggregated();
    VCheckpointAt = MonotonicSeconds();
    CDataFileManager* files = CDataFileManager::GetInstance();
    const long hour = get_VCurrentAggHour();
    bool written = !CEUInfo::getPersistAgg();
    for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
        const uint64_t moves = files->Moves();
        // After a move (an upload) the tree lacks what was written before.
        const bool all = moves != VCheckpointMoves;
        long failed = 0;
        for (TSAVLTree* list : {VEdgeAggList, VNonEdgeAggList, VRetiredEdgeAggList, VRetiredNonEdgeAggList}) {
            const bool retired = list == VRetiredEdgeAggList || list == VRetiredNonEdgeAggList;
            if (retired && !all) continue;
            for (CAggregateItem* item : TreeItems<CAggregateItem>(list)) {
                if (!all && !item->isDirty()) continue;
                if (item->getAggregator() == nullptr) continue;
                if (item->getAggregator()->CheckpointToFile(hour) != 0) {
                    ++failed;
                    continue;
                }
                item->setDirty(false);
            }
        }
        VCheckpointMoves = moves;
        if (files->Moves() != moves) continue;
        if (failed != 0) {
            // The journal keeps what the disk does not: nothing is covered.
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CTransactionQueueReader: checkpoint incomplete, [%ld] not written",
                            failed);
            return;
        }
        written = true;
    }
    // The hour being written by the hourly timer is covered when it is done.
    if (written && !VHourWriting.load()) journal.Checkpointed(covered, processed);
}

bool CTransactionQueueReader::CheckpointDue() const { return MonotonicSeconds() - VCheckpointAt.load() >= kCheckpointSeconds; }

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

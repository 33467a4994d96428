// The time-driven side of the completed-transaction reader: hour closing,
// upload decisions, realtime sends, policy flushes, the data-format check
// and the reload of the current hour's aggregates.
#include <ftw.h>
#include <sys/time.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/aggregation/CAggregateItem.h"
#include "engine/aggregation/CAggregateState.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/aggregation/CPolicyIDNode.h"
#include "engine/data/CRequestJournal.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "engine/aggregation/OwedCopies.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "engine/aggregation/TreeItems.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/vix_util/vix_util.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
const char kSection[] = "ENGINE::INTERNALS";
const char kFormatKey[] = "DataFileFormatVersion";

// Whole seconds of the clock, the fraction dropped. The minute work divides this by 3600 and 60
// directly, so its hours and minutes follow that count of seconds with no local time zone applied.
long NowSeconds() {
    struct timeval now;
    CzelTimeUtil::Now(&now);
    return static_cast<long>(now.tv_sec);
}

}  // namespace

// Sets up the 60 second schedule and subscribes this object to it; from then on the Timer
// callbacks drive the hour closing. It returns nothing: a failure shows in the log and through
// CzelErrorManager, and a schedule that could not be created leaves VScheduleID at -1.
void CTransactionQueueReader::ScheduleAggregatorDump() {
    const char fn[] = "CTransactionQueueReader::ScheduleAggregatorDump";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "BEGIN %s", fn);
    VScheduleInfo.VStartDate = 0;
    // The largest signed 32-bit value, so the end date does not cut the schedule short within that
    // range.
    VScheduleInfo.VEndDate = 2147483647;
    VScheduleInfo.VTriggerInterval = 60;
    // The pieces join to TimeRule=EVERYDAY[00:00-23:58]. The window closes before midnight and
    // opens again at 00:00, which is why the day's first minute arrives as an ON and not as a
    // trigger.
    std::string rule = std::string("TimeRule") + "=" + "EVERYDAY" + "[" + "00" + ":" + "00" + "-" + "23" + ":" + "58" + "]";
    VScheduleInfo.AddRule(rule.c_str());
    if (CTimeScheduler::Schedule(&VScheduleID, VScheduleInfo, 1, false) != 0) {
        VScheduleID = -1;
        CzelErrorManager::SetError(-4, fn);
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Error Creating Schedule for writing aggregate records.");
        CzelLog::WriteStackDump(kComp);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Created Schedule for writing aggregate records.");
        // Raised around Subscribe because the subscription may deliver an ON from inside the call;
        // TimerONCallBack then leaves the minute work alone.
        VSubscribing = true;
        const long rc = CTimeScheduler::Subscribe(VScheduleID, *this, false);
        VSubscribing = false;
        if (rc != 0) {
            CzelErrorManager::SetError(-4, fn);
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Failed to subscribe to the time!");
            CzelLog::WriteStackDump(kComp);
        } else {
            long interval = 0, remaining = 0;
            CTimeScheduler::GetTriggerInterval(VScheduleID, &interval);
            CTimeScheduler::GetRemainingTimeSlice(VScheduleID, &remaining);
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Subscribed to the timer.");
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Interval %ld with %ld seconds remaining till trigger", interval,
                            remaining);
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "END %s", fn);
}

// The ON of the window's opening at 00:00 is minute 0 of that hour. The
// minute work finds its hour boundary by the clock and does each minute
// once, so an ON that the subscription delivers changes nothing and no
// ON at midnight is skipped.
void CTransactionQueueReader::TimerONCallBack() {
    const char fn[] = "CTransactionQueueReader::TimerONCallBack()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "BEGIN %s", fn);
    if (!VSubscribing) TimerTRIGGERCallBack();
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "END %s", fn);
}

void CTransactionQueueReader::TimerOFFCallBack() {
    const char fn[] = "CTransactionQueueReader::TimerOFFCallBack()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "BEGIN %s", fn);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "END %s", fn);
}

void CTransactionQueueReader::TimerENDCallBack() {
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s This code pathway should never occur!",
                    "CTransactionQueueReader::TimerENDCallBack()");
}

// The work of one minute, in a fixed order: release an upload that waited for its hour to be
// written, then either close the ended hour or send the realtime policies, and last start a
// staggered upload whose minute has come.
void CTransactionQueueReader::TimerTRIGGERCallBack() {
    const char fn[] = "CTransactionQueueReader::TimerTRIGGERCallBack()";
    // Held for the whole call, since an ON and a trigger both end up here and VLastMinuteDone is
    // tested and set without other protection. VMutex is taken only for the swap of the lists, so
    // file writing does not hold it.
    std::lock_guard<std::mutex> one(VMinuteMutex);
    const long now = NowSeconds();
    const long prev = get_VCurrentAggHour();
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "ENTER %s", fn);
    // An hour whose upload waited for its write goes once it is written.
    if (const long due = VUploadOwed.load(); due != 0 && VHourOwed.load() != due) {
        // VHourOwed no longer names this hour once CheckpointLocked has stored it, so the upload
        // finds its records on disk. Clearing the field first keeps the next minute from asking
        // again.
        VUploadOwed.store(0);
        ScheduleUploadOf(due, false);
    }
    const unsigned long rt = getRealtimeSendInterval();
    // For now = 1700003725 the hour starts at 1700002800, 925 seconds earlier, so minute is 15. If
    // that hour is already the current one, boundary is false, and an interval of 5 makes this a
    // realtime minute.
    const long minute = (now % 3600) / 60;
    // A late or missed minute 0 still closes the hour.
    const bool boundary = (now / 3600) * 3600 > prev;
    // An interval of 0 turns realtime sends off, and minute 0 is left to the hour closing. The
    // last test stops a second callback within the same minute. The count restarts each hour: an
    // interval of 7 gives minutes 7, 14 and so on up to 56.
    const bool realtime = !boundary && rt != 0 && minute != 0 && minute % static_cast<long>(rt) == 0 &&
                          now / 60 != VLastMinuteDone;
    if (boundary || realtime) {
        // Set for a boundary too: when an hour is closed late, say at minute 15, another callback
        // in that minute does not start a realtime send on top of it.
        VLastMinuteDone = now / 60;
        CzelLog::LogMsg(kComp, VAKT_LOG_MED, "BEGIN %s", fn);
        TSAVLTree* rtList = nullptr;
        uint64_t covered = 0;
        {
            ZelScopedLock lock(VMutex());
            if (boundary) {
                // Read under the same lock as the swap, so the number belongs to the lists moved
                // aside. Read later, it could include records counted into the new lists, which
                // this checkpoint does not write, and the journal would drop them.
                covered = CRequestJournal::Get().LastAggregated();
                // An hour still owed at the next boundary has run out of time: its items sit in
                // the write lists, which are needed now. The exchange also stops later checkpoints
                // from looking for it.
                if (const long owed = VHourOwed.exchange(0)) {
                    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR: the aggregates of hour [%ld] were never written",
                                    fn, owed);
                    // Their copies of the extremes are instance records lost.
                    for (TSAVLTree* w : {VWriteNonEdgeAggList, VWriteEdgeAggList})
                        for (CAggregateItem* item : TreeItems<CAggregateItem>(w))
                            if (item->getAggregator() != nullptr)
                                for (long n = item->getAggregator()->UnwrittenCopies(); n > 0; --n)
                                    CDataFileManager::GetInstance()->RecordLost();
                }
                // The write lists still hold the hour before the one now ending, either emptied
                // already or kept because it was owed. The items go first, then the trees, before
                // the pointers are reused.
                for (TSAVLTree** w : {&VWriteNonEdgeAggList, &VWriteEdgeAggList}) {
                    DeleteAllNodes(*w, nullptr);
                    delete *w;
                }
                // The live trees are handed over, not copied. Whoever adds under VMutex lands
                // either in the ended hour's trees or in the new ones, and the write lists no
                // longer receive new records while they are written.
                VWriteNonEdgeAggList = VNonEdgeAggList;
                VWriteEdgeAggList = VEdgeAggList;
                VNonEdgeAggList = new TSAVLTree(0, false);
                VEdgeAggList = new TSAVLTree(0, false);
                // What a policy change set aside is this hour's too.
                for (auto pair : {std::make_pair(VRetiredEdgeAggList, VWriteEdgeAggList),
                                  std::make_pair(VRetiredNonEdgeAggList, VWriteNonEdgeAggList)}) {
                    // Emptying the retired trees also matters for the new hour: Adopt searches
                    // them by key and would otherwise revive an item that still counts the ended
                    // hour. An item the write list refuses has no owner left and is deleted.
                    for (CAggregateItem* item : TreeItems<CAggregateItem>(pair.first)) {
                        pair.first->removeNode(item);
                        if (!pair.second->addNode(item)) delete item;
                    }
                }
                // Set before VMutex is released, so that no checkpoint can slip in and claim the
                // ended hour as on disk. CheckpointLocked waits for this flag with VMutex held, so
                // nothing between here and the reset may take that mutex: both threads would wait
                // forever.
                VHourWriting.store(true);
                // Policies still waiting for a realtime send are dropped with the hour, which from
                // here goes through ScheduleUploadOf as a whole.
                delete VRealtimeSendPolicies;
                VRealtimeSendPolicies = new TSAVLTree(0, false);
                // Rounded down from the clock, not stepped by one hour. With prev at 1700002800
                // and now at 1700010100 the new hour is 1700010000; the hour between is skipped
                // and everything gathered so far is written under prev.
                set_VCurrentAggHour((now / 3600) * 3600);
                CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Previous agg hour[%ld] new agg hour[%ld].", fn, prev,
                                get_VCurrentAggHour());
            } else {
                // Taken out under the lock and replaced by an empty tree, so the requests can run
                // without VMutex. The old tree now belongs to this call, which deletes it after
                // the upload.
                rtList = VRealtimeSendPolicies;
                VRealtimeSendPolicies = new TSAVLTree(0, false);
            }
        }
        if (boundary) {
            bool written = false;
            int refused = 0;
            {
                // The ended hour's records go to disk as one checkpoint.
                CDataFileManager::TStaging staging;
                // No upload check here: the records are only staged at this point, and the upload
                // is decided further down, once it is known whether the checkpoint reached the
                // disk.
                refused = writeAggregateRecords(prev, false, false);
                CDataFileManager::TFiles files = CDataFileManager::TStaging::Take();
                // The ended hour's copies are written: no state goes on from them.
                CRequestJournal& journal = CRequestJournal::Get();
                if (journal.IsOpen())
                    files.emplace_back(journal.Dir() + "/" + CAggregateState::kFileName,
                                       CAggregateState::Save(get_VCurrentAggHour(), {}));
                // The copies it refused are counted beside the checkpoint
                // that covers their hour: a kill would lose them.
                const long copies = refused != 0 ? owedcopies::Count({VWriteEdgeAggList, VWriteNonEdgeAggList}) : 0;
                const bool carried = journal.IsOpen() && owedcopies::Add(files, journal.Dir(), prev, copies);
                // The files and the number they cover are handed over together. On false the
                // journal keeps its entries, and the owed copies are not marked as stored.
                written = journal.Checkpointed(covered, VProcessedSeq.load(), files);
                if (written && carried) owedcopies::Stored(copies);
            }
            // Not written (a full disk): kept, and written with the next
            // checkpoint that is; the journal keeps their entries till then.
            if (!written) {
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, the aggregates of hour [%ld] not written, kept", fn, prev);
                VHourOwed.store(prev);
                // Its upload waits: a kill meanwhile leaves the hour's last
                // checkpoint in the tree, where the next start goes on from it.
                VUploadOwed.store(prev);
            } else if (refused != 0) {
                // The copies of the extremes the disk refused go with the
                // next checkpoint, as a whole hour would.
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, [%d] copies of hour [%ld] not written, kept", fn, refused,
                                prev);
                // Only the hour is marked as owed, not its upload: the checkpoint itself was
                // written, so the upload need not wait for the few copies that are missing.
                VHourOwed.store(prev);
                // From here the flag only decides whether the write lists may be emptied; the
                // items must stay for CheckpointLocked to write them again.
                written = false;
            }
            // Lowered only after VHourOwed is set. A checkpoint waiting on the flag goes on at
            // once with a number that counts the ended hour, and it must see the owed hour to
            // write it along.
            VHourWriting.store(false);
            if (VUploadOwed.load() != prev) ScheduleUploadOf(prev, false);
            int count = 0;
            // Done without VMutex: CheckpointLocked reads the write lists only while VHourOwed is
            // nonzero, and it is zero whenever written is still true. Items kept for an owed hour
            // are freed at the next boundary instead.
            if (written) DeleteAllNodes(VWriteNonEdgeAggList, &count);
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Deleted [%d] nodes from the Write non-Edge aggregate list.", fn,
                            count);
            count = 0;
            if (written) DeleteAllNodes(VWriteEdgeAggList, &count);
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Deleted [%d] nodes from the Write Edge aggregate list.", fn,
                            count);
        } else {
            // The time is the start of the current minute: with the hour at 1700002800 and minute
            // 15 it is 1700003700.
            uploadRealtimeSendPolicies(rtList, prev + minute * 60);
            delete rtList;
        }
        CzelLog::LogMsg(kComp, VAKT_LOG_MED, "END %s", fn);
    }
    // Tested on every callback, not just at a boundary. With VRandInterval 12, an upload queued
    // when the hour closed goes at the first callback from minute 12 on, so a missed minute only
    // delays it. Clearing both fields makes it go once.
    if (minute != 0 && minute >= VRandInterval && VDoUpload && VQueuedUpload > 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "iMinuteOfHour(%ld),VUploadStaggerInterval(%d), this agents randInterval(%d) Queued Upload is "
                        "being sent now.",
                        minute, CEUInfo::getUploadStaggerInterval(), VRandInterval);
        VDoUpload = false;
        CDataFileManager::GetInstance()->ProcessScheduledUpload(VQueuedUpload);
        VQueuedUpload = 0;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "EXIT %s", fn);
}

// Writes the items of both write lists under the given hour and returns how many were refused; 0
// also means there was nothing to write or that persisting is off. A refusal does not stop the
// rest. The timer calls it for the hour just ended, CheckpointLocked for an owed one, and neither
// may let the write lists change meanwhile.
int CTransactionQueueReader::writeAggregateRecords(long hour, bool partial, bool checkUpload) {
    const char fn[] = "CTransactionQueueReader::writeAggregateRecords(time_t)";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "BEGIN %s, gmtTime[%ld]", fn, hour);
    const bool persist = CEUInfo::getPersistAgg();
    int lost = 0;
    if (persist) InstancesDoneBeforeCopies();
    for (int pass = 0; pass < 2; ++pass) {
        int count = 0;
        for (CAggregateItem* item : TreeItems<CAggregateItem>(pass == 0 ? VWriteEdgeAggList : VWriteNonEdgeAggList)) {
            if (persist && item->ToFile(hour, partial ? 1 : 0) != 0) ++lost;
            ++count;
        }
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        pass == 0 ? "%s, Wrote [%d] agregate records for Edges."
                                  : "%s, Wrote [%d] agregate records for non-Edges.",
                        fn, count);
    }
    if (lost != 0) CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR: [%d] aggregate records were not written", fn, lost);
    // With checkUpload false the caller takes the upload decision itself, after it has put the
    // staged records on disk.
    if (checkUpload) ScheduleUploadOf(hour, partial);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "END %s", fn);
    return lost;
}

// Decides whether the closed hour is an upload hour, and if so either sends now or leaves the hour
// in VQueuedUpload for TimerTRIGGERCallBack. The decision rests on the hour passed in, not on the
// clock, so an upload that waited gets the same answer later.
void CTransactionQueueReader::ScheduleUploadOf(long hour, bool partial) {
    const int hourOfDay = static_cast<int>((hour % 86400) / 3600);
    const int start = getVUploadStartTime();
    const int interval = getVUploadInterval();
    // With start 2 and interval 6 the hours 2, 8, 14 and 20 are due. Hours before the start are
    // not: start 20 with interval 12 leaves only 20. The interval is a divisor here and must not
    // be zero; setVUploadInterval accepts nothing below 1.
    const bool due = hourOfDay >= start && (hourOfDay - start) % interval == 0;
    // A partial upload, or an agent without a stagger offset, does not wait. The others are queued
    // until the minute of the hour reaches VRandInterval.
    if (due && (VRandInterval == 0 || partial)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "VUploadStartTime(%d),VUploadInterval(%d),cHour(%d) Scheduled Upload should occur now.",
                        start, interval, hourOfDay);
        CDataFileManager::GetInstance()->ProcessScheduledUpload(hour);
    } else if (due) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "VUploadStartTime(%d),VUploadInterval(%d),cHour(%d),VUploadStaggerInterval(%d) Scheduled "
                        "Upload is being queued.",
                        start, interval, hourOfDay, CEUInfo::getUploadStaggerInterval());
        VDoUpload = true;
        VQueuedUpload = hour;
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "VUploadStartTime(%d),VUploadInterval(%d),cHour(%d) Scheduled Upload should NOT occur now.",
                        start, interval, hourOfDay);
    }
}

// Writes the current hour's items of one policy as partial records, from the live and the retired
// tree, and checkpoints when the live tree held a match. The result is the first failure of a
// write, or 0, which also covers no match and persisting switched off.
long CTransactionQueueReader::FlushAggregates(bool edges, long policyID, bool removeAfterFlush) {
    const char fn[] = "CTransactionQueueReader::FlushAggregates()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER edges[%d] tapid[%ld] removeAfterFlush[%d]", fn, edges, policyID,
                    removeAfterFlush);
    const bool persist = CEUInfo::getPersistAgg();
    long failed = 0;  // the first write failure, after every item was tried
    if (persist) InstancesDoneBeforeCopies();
    // Logs a failed write and goes on, so one bad item does not keep the others of the policy from
    // being written.
    auto write = [&](CAggregateItem* item, long hour) {
        long w = item->ToFile(hour, 1);
        if (w != 0) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Failed [%ld] to flush an aggregate item to file.",
                            "CTransactionQueueReader::FlushAggs()", w);
            if (failed == 0) failed = w;
        }
    };
    long hour = 0;
    {
        ZelScopedLock lock(VMutex());
        // What is written goes to disk with a checkpoint's number.
        CDataFileManager::TStaging staging;
        TSAVLTree* tree = edges ? VEdgeAggList : VNonEdgeAggList;
        TSAVLTree* retired = edges ? VRetiredEdgeAggList : VRetiredNonEdgeAggList;
        hour = get_VCurrentAggHour();
        // The retired tree counts too: after an earlier flush with removal the live tree can be
        // empty while the policy still has items for this hour.
        if ((tree == nullptr || tree->isTreeEmpty()) && (retired == nullptr || retired->isTreeEmpty())) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s No entries in the Aggregate List", fn);
        } else {
            std::vector<CAggregateItem*> matching;
            // What an earlier update set aside is the hour's too: an upload
            // writes it (its copies of the extremes with it).
            for (TSAVLTree* list : {tree, retired}) {
                for (CAggregateItem* item : TreeItems<CAggregateItem>(list)) {
                    long id = 0;
                    if (item->getPolicyID(&id) != 0) {
                        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Failed to find Policy ID for aggregate item",
                                        "CTransactionQueueReader::FlushAggs()");
                        continue;
                    }
                    if (id != policyID) continue;
                    // Only live items are collected: they are the ones that may have to be moved,
                    // and the retired ones are already where the move would put them.
                    if (list == tree) matching.push_back(item);
                    if (persist) write(item, hour);
                }
            }
            if (!matching.empty()) {
                CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                                "%s Found [%d] aggregate items to flush for doEdges[%d] tapid[%ld]!", fn,
                                static_cast<int>(matching.size()), edges, policyID);
                if (removeAfterFlush) {
                    // Set aside, not dropped: a policy updated within the
                    // hour goes on counting from what it measured. The
                    // checkpoint covers them before the change takes effect.
                    TSAVLTree* retired = edges ? VRetiredEdgeAggList : VRetiredNonEdgeAggList;
                    // The move happens after the walk over the tree has ended. Adopt can later
                    // find the item in the retired tree by its key and put it back in a live one.
                    // An item the retired tree refuses has no owner left and is deleted.
                    for (CAggregateItem* item : matching) {
                        tree->removeNode(item);
                        if (!retired->addNode(item)) delete item;
                    }
                }
                // VMutex is still held and the staging above is still open, so the files just
                // written go out with this checkpoint. It comes after the move because
                // CheckpointLocked also walks the retired trees and saves the state of the items
                // there.
                CheckpointLocked(VProcessedSeq.load());
            } else {
                CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                                "%s Didn't find an aggregate item to flush for doEdges[%d] tapid[%ld]", fn, edges,
                                policyID);
            }
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", fn, failed);
    return failed;
}

// Makes one send request for each policy in the tree and notifies once at the end. A failed
// request is logged and the next policy is tried. The tree stays the caller's, who deletes it.
void CTransactionQueueReader::uploadRealtimeSendPolicies(AVLTree* list, long time) {
    const char fn[] = "uploadRealtimeSendPolicies()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER", fn);
    CDataFileManager* files = CDataFileManager::GetInstance();
    if (list == nullptr) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: pTree is NULL.  This should never occur", fn);
    } else if (list->isTreeEmpty()) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s No realtime send Policy ID entries found in our tree to be uploaded",
                        fn);
    } else {
        bool any = false;
        const char one[] = "CTransactionQueueReader::uploadRealtimeSendPolicy";
        for (CPolicyIDNode* node : TreeItems<CPolicyIDNode>(list)) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Working on EdgePolicy ID[%ld]", one, node->getID());
            bool existed = false;
            long rc = files->RequestRealtimeSend(node->getID(), time, time, false, &existed);
            if (rc != 0)
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s CDataFilemanager::RequestRealtimeSend for EdgePolicy ID[%ld] failed[%ld]",
                                one, node->getID(), rc);
            else if (existed)
                any = true;
            else
                CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                                "%s CDataFileManager::RequestRealtimeSend worked but nothing existed for EdgePolicy "
                                "ID[%ld] to be uploaded",
                                one, node->getID());
        }
        // One notification covers all the requests; it is left out when no request found anything
        // to send.
        if (any) {
            long rc = files->TellMERequest();
            if (rc != 0) CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: TellMERequest failed[%ld]", fn, rc);
        } else {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                            "%s uploadRealtimeSendPolicy ran but none of the policies has anything to be uploaded", fn);
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT", fn);
}

// Each accepted value divides 24, so with a start hour below the interval the uploads stay evenly
// spaced across midnight: start 2 and interval 6 go from 20 to 2. Not every divisor is taken: 3 is
// refused. A refused value leaves the old one in force.
bool CTransactionQueueReader::setVUploadInterval(unsigned char hours) {
    static const unsigned char kAllowed[] = {1, 2, 4, 6, 8, 12, 24};
    for (unsigned char a : kAllowed) {
        if (a == hours) {
            VUploadInterval.store(hours);
            return true;
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: Invalid Upload Interval [%d], Keeping Current value of [%d]", hours,
                    VUploadInterval.load());
    return false;
}

// Accepts 0 to 23, the range of hourOfDay in ScheduleUploadOf, which counts from the day boundary
// of the seconds clock and not from local midnight.
bool CTransactionQueueReader::setVUploadStartTime(unsigned char hour) {
    if (hour < 24) {
        VUploadStartTime.store(hour);
        return true;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: Invalid Upload Start Time [%d], keeping current value of [%d]", hour,
                    VUploadStartTime.load());
    return false;
}

void CTransactionQueueReader::setRealtimeSendInterval(unsigned long minutes) {
    const char fn[] = "CTransactionQueueReader::setRealtimeSendInterval()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ENTER, minutes[%lu]", fn, minutes);
    // The minute of the hour ends at 59, so a larger interval would never divide a nonzero minute
    // and no send would happen. Capped, a request for 60 sends at minute 59. Zero is stored as it
    // is and turns the sends off.
    VRealtimeSendInterval.store(minutes > 59 ? 59 : minutes);
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s EXIT, set to [%lu]", fn, VRealtimeSendInterval.load());
}

// Compares the stored format version with the one built in. A value that cannot be read counts as
// a mismatch, so a first run takes the upgrade path as well: one upload call, then the version is
// stored and later starts find it equal.
void CTransactionQueueReader::checkForUpgrade() {
    const char fn[] = "CTransactionQueueReader::checkForUpgrade";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER", fn);
    char value[1024] = {};
    bool upgrade = false;
    long rc = CEUPropertyManager::GetValue(kSection, kFormatKey, value, "");
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Failed[%ld] to get a cfg value for [%s][%s], assume this is an upgrade",
                        fn, rc, kSection, kFormatKey);
        upgrade = true;
    } else if (std::strcmp(value, kDataFileFormatVersion) != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        "%s Value we read in[%s] from .cfg file for[%s][%s] does not match internal respengine "
                        "version[%s]",
                        fn, value, kSection, kFormatKey, kDataFileFormatVersion);
        upgrade = true;
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s We're at the correct datastore version[%s], NOT an upgrade.", fn,
                        value);
    }
    if (upgrade) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Assume this is first run after upgrade, call hourly upload now", fn);
        CDataFileManager::GetInstance()->ProcessScheduledUpload(0);
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Called hourly upload", fn);
        // Stored after the upload call, so a stop between the two makes the next start upload
        // again instead of skipping it. A failure to store has the same effect.
        rc = CEUPropertyManager::SetValue(kSection, kFormatKey, kDataFileFormatVersion);
        if (rc != 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: failed[%ld] to set [%s][%s] to [%s] in .cfg file", fn, rc,
                            kSection, kFormatKey, kDataFileFormatVersion);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT", fn);
}

// Rebuilds the live lists from the hour's partial records after a restart. The directory is walked
// by walkCurrentTree, whose callback hands each file to processFile, and that adds the result
// through addAggregate. A directory that does not exist is no error and gives 0.
long CTransactionQueueReader::loadExistingAggregates(long hour) {
    const char fn[] = "LoadExistingAggregates";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER, hour[%ld]", fn, hour);
    char dir[1025];
    long result = CDataFileManager::GetCurrTimeAggInstLogDir(sizeof dir, dir, hour, true);
    if (result != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: Failed [%ld] to get the path to the current Agg inst directory",
                        result);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Current Agg Inst directory[%s]", dir);
        if (VAKTCheckFileExistence(dir) == 0) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Current Aggregate EXISTS.");
            CRequestJournal& journal = CRequestJournal::Get();
            std::ifstream state(journal.Dir() + "/" + CAggregateState::kFileName, std::ios::binary);
            // Must be filled before the walk, because processFile applies it to each aggregate it
            // reads. A state file that cannot be opened reaches Read as an empty string; without
            // an open journal an empty state is used.
            VLoading = journal.IsOpen() ? CAggregateState::Read(std::string(std::istreambuf_iterator<char>(state), {}), hour)
                                        : CAggregateState();
            result = walkCurrentTree(dir);
            // Dropped after the walk, as it only serves the files of this load.
            VLoading = CAggregateState();
        } else {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Current Aggregate directory doesn't exist.  No work to do here!");
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, result[%ld]", fn, result);
    return result;
}

namespace {

// The reader the walk is for. The nftw callback has no argument for user data, so the object is
// passed through this global, which walkCurrentTree sets and clears under its mutex.
CTransactionQueueReader* gWalking = nullptr;

// Called by nftw for each entry. It returns 0 even when a file fails, because any other value
// would end the walk and leave the remaining aggregates unloaded. Directories and symbolic links
// come with another type than FTW_F and are passed over.
int Walker(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return 0;
    if (gWalking == nullptr) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERORR, pointer to CTransactionQueueReader is NULL", "walker()");
        return 0;
    }
    if (gWalking->processFile(path) != 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERORR, failed to allocate a dummy CAggregatedTransactin object",
                        "walker()");
    return 0;
}

}  // namespace

long CTransactionQueueReader::walkCurrentTree(const char* path) {
    // Static, so it is shared by all readers: gWalking exists once, and two walks at a time would
    // load files into the wrong object.
    static CzelMutex walkMutex;
    ZelScopedLock lock(walkMutex);
    gWalking = this;
    // Symbolic links are not followed out of the data tree.
    int rc = nftw(path, Walker, 1, FTW_PHYS);
    gWalking = nullptr;
    // Walker returns only 0, so a nonzero result comes from nftw itself and not from a file that
    // could not be read.
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR ftw failed[%d]", "CTransactionQueueReader::WalkCurrentTree()",
                        rc);
        return VAKT_GENERIC_ERROR;
    }
    return 0;
}

// Loads one aggregate file into the live lists. Files with other names give 0 and are left alone,
// so the walk can offer everything it finds.
long CTransactionQueueReader::processFile(const char* path) {
    const char fn[] = "CTransactionQueueReader::processFile()";
    static const char kName[] = "Aggregate.agg";
    const size_t n = std::strlen(path);
    // The name has 13 characters and is compared with the end of the path, so files in any
    // subdirectory match. The length test comes first because a shorter path would put the pointer
    // before its start.
    if (n < 13 || std::strcmp(path + n - 13, kName) != 0) return 0;
    auto* aggregate = new CAggregatedTransaction();
    std::ifstream in(path, std::ios::in | std::ios::binary);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Found a file[%s] of interest", fn, path);
    long rc = aggregate->FromFile(in);
    in.close();
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERORR, failed[%ld] to read in Aggregated Transaction object from file[%s]",
                        fn, rc, path);
        // Nothing has taken the aggregate over yet, so it is freed here.
        delete aggregate;
        return rc;
    }
    // Applied before the aggregate is added: once in the list it is visible to other threads under
    // VMutex, and it must be complete by then.
    VLoading.Apply(*aggregate);
    const CTransactionInfo& info = aggregate->GetInfo();
    // A parent of -1 marks a transaction without a parent; these go to the edge list, all others
    // to the non-edge list.
    const bool isEdge = info.VParentUUID == -1L;
    // The aggregate is handed over to a CAggregateItem in this call and is not touched afterwards,
    // not even on failure. The info reference points into it and must not be used after this
    // either.
    rc = addAggregate(isEdge, aggregate, info.VOriginUUID, info.VParentUUID, info.VOwnUUID);
    if (rc != 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, Failed[%ld] to add Aggregate item to the appropriate list.  isAnEdge[%d]",
                        fn, rc, isEdge);
    return rc;
}

// Wraps the aggregate in an item keyed for the trees and adds it to the live list for its kind.
// The item is built before the lock is taken, which keeps the time under VMutex short.
long CTransactionQueueReader::addAggregate(bool isEdge, CAggregatedTransaction* aggregate, TArmTransUUID origin,
                                           TArmTransUUID parent, TArmTransUUID own) {
    const char fn[] = "CTransactionQueueReader::addAggregate()";
    auto* item = new CAggregateItem(aggregate, origin, parent, own);
    ZelScopedLock lock(VMutex());
    // The list pointer has to be read under the lock, since the hour closing replaces both live
    // trees.
    if (!(isEdge ? VEdgeAggList : VNonEdgeAggList)->addNode(item)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        isEdge ? "%s, ERROR: Failed to add the CAggregateItem to the Edge aggregate list"
                               : "%s, ERROR: Failed to add the CAggregateItem to the subtransaction aggregate list",
                        fn);
        // The tree did not take the item, so it is still owned here; what the list already held
        // stays unchanged.
        delete item;
        return VAKT_GENERIC_ERROR;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Added Aggregated Transaction Item to the appropriate list.", fn);
    return 0;
}

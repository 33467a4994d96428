/*
 * Keeps one collection per application name, passes each completed transaction to the collection
 * of its application, and saves the settings so that collections come back after a restart. VMutex
 * guards the list while the manager runs: lookups, changes and the delivery of a transaction
 * happen under it, while the file is written and threads are joined after it is released.
 * Initialize must succeed first; before that and after Shutdown, the calls that test VInitialized
 * are refused. A collection that reaches the end of its schedule is stopped through the command
 * runner, not by the timer call itself.
 */
#include "engine/aggregation/CCollectionManager.h"

#include "engine/aggregation/CTransactionQueueReader.h"

#include <strings.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/aggregation/CCollection.h"
#include "engine/aggregation/CCommandRunner.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "engine/data/CollectionCodes.h"
#include "util/debug/CzelErrorManager.h"
#include "util/classlib/Utility/CzelFilter.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "engine/model/ModelFile.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/vix_util/vix_util.h"

namespace {

constexpr const char* kSection = "ENGINE::COLLECTION";
constexpr const char* kFileName = "collections.dat";
constexpr const char* kCreate = "CCollectionManager::CreateNewCollection()";

// Process-wide and null until SetCorrelationSwitch installs a function; atomic so that it can be
// exchanged while other threads call it.
std::atomic<CCollectionManager::TCorrelationSwitch> gCorrelationSwitch{nullptr};

// A "true"/"false" key of the collection section; written back when asked
// and the key cannot be read.
bool ReadFlag(const char* key, const char* fallback, bool writeBack) {
    char value[256] = {};
    if (CEUPropertyManager::GetValue(kSection, key, value, fallback) != 0 && writeBack)
        CEUPropertyManager::SetValue(kSection, key, fallback);
    // Case does not matter: "TRUE" is true, while "yes", "1" or an empty value is false.
    return strcasecmp(value, "true") == 0;
}

// Wraps a list operation's code with the operation's name.
long Named(long rc, const char* label) {
    if (rc != 0) CzelErrorManager::AddFunction(label);
    return rc;
}

long Refused(const char* label) {
    CzelErrorManager::SetError(COLL_NOT_INITIALIZED, label);
    return COLL_NOT_INITIALIZED;
}

}  // namespace

CCollectionManager::CCollectionManager() = default;

// The joins come before the deletions because both threads may still use collections. After
// Shutdown the list is already empty and the runner is gone.
CCollectionManager::~CCollectionManager() {
    if (VReader != nullptr) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: Joining on VReader thread.");
        VReader->Join();
    }
    if (VCommandRunner) {
        VCommandRunner->RequestStop();
        VCommandRunner->Join();
    }
    for (CCollectionItem& item : VCollections) Retire(item.GetCollection());
    VCollections.clear();
}

CCollectionManager& CCollectionManager::GetInstance() {
    // Allocated on the heap and not destroyed at process exit, so code that runs late in the exit
    // can still reach the manager.
    static CCollectionManager* manager = new CCollectionManager;
    return *manager;
}

void CCollectionManager::SetCorrelationSwitch(TCorrelationSwitch fn) { gCorrelationSwitch = fn; }

// Without an installed switch the result is VAKT_GENERIC_ERROR.
long CCollectionManager::EnableApplicationCorrelation(const TArmName& application) {
    TCorrelationSwitch fn = gCorrelationSwitch;
    return fn ? fn(application, true) : VAKT_GENERIC_ERROR;
}

long CCollectionManager::DisableApplicationCorrelation(const TArmName& application) {
    TCorrelationSwitch fn = gCorrelationSwitch;
    return fn ? fn(application, false) : VAKT_GENERIC_ERROR;
}

// The result of the switch is dropped: a collection counts as started even where correlation could
// not be switched.
void CCollectionManager::SwitchCorrelation(const TArmName& application, bool on) {
    if (on) {
        EnableApplicationCorrelation(application);
    } else {
        DisableApplicationCorrelation(application);
    }
}

// Reads the two switches that CCollection::ReceiveTransaction consults for each matching
// transaction.
void CCollectionManager::SetStatus() {
    VInstanceLogging = ReadFlag("InstanceLogging", "false", true);
    VSummarizationOn = ReadFlag("SummarizationOn", "true", true);
}

// Unlike the two keys above, a key that cannot be read is not written back.
bool CCollectionManager::GetAllCollectionsFlag() { return ReadFlag("CollectEverything", "false", false); }

bool CCollectionManager::GetInstanceLoggingFlag() { return ReadFlag("InstanceLogging", "false", true); }

// Brings up the runner, then the reader, then the saved collections. An error on the way returns
// with VInitialized still unset, and a later call tries again with a runner that is already up.
long CCollectionManager::Initialize() {
    SetStatus();
    // The runner is up before any collection can reach its END.
    if (!VCommandRunner) {
        VCommandRunner = std::make_unique<CCommandRunner>(this);
        const long rc = VCommandRunner->Start();
        if (rc != 0) {
            // Dropped so that the next Initialize does not take a runner that failed to start for
            // a running one.
            VCommandRunner.reset();
            return Named(rc, "CCollectionManager::Initialize()");
        }
    }
    if (VReader != nullptr) {
        const long started = VReader->Start();
        if (started != 0) return Named(started, "CCollectionManager::Initialize()");
    }
    const long rc = LoadCollections();
    // A file that is not there is no failure: there is simply nothing to bring back.
    if (rc != 0 && rc != COLL_FILE_NOT_FOUND && rc != -312) return Named(rc, "CCollectionManager::Initialize()");
    VCollectEverything = GetAllCollectionsFlag();
    VInstanceLogging = GetInstanceLoggingFlag();
    // Set last, so that starts, stops and transactions are refused until the saved collections are
    // in the list.
    VInitialized = true;
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: initialized.");
    return 0;
}

// Stops and deletes the collections without saving the list, so the file still names them and the
// next Initialize starts them again. StopAllCollections, in contrast, saves the emptied list.
long CCollectionManager::Shutdown() {
    VInitialized = false;
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: shutting down...");
    {
        // The scope ends before the joins below: a thread that waits for VMutex in one of this
        // class's methods could not finish while this one held it and waited for that thread.
        ZelScopedLock lock(VMutex);
        if (VReader != nullptr) VReader->Shutdown();
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: Cleaning up collections.");
        for (CCollectionItem& item : VCollections) {
            item.GetCollection()->Stop();
            Retire(item.GetCollection());
        }
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: Removing all collections.");
        VCollections.clear();
    }
    // The managers the reader uses are deleted after this returns: wait
    // until it has finished its last record (a reader never started has
    // nothing to wait for).
    if (VReader != nullptr && VReader->GetState() != THREAD_CREATED && VReader->GetState() != THREAD_FAILED) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: Joining on VReader thread.");
        VReader->Join();
    }
    if (VCommandRunner) {
        VCommandRunner->RequestStop();
        VCommandRunner->Join();
        VCommandRunner.reset();
    }
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Collection Manager: shutdown completed.");
    return 0;
}

// Deletes the collection, so each item that points to it is dead afterwards. Callers that took it
// from the list erase the item or clear the list next.
void CCollectionManager::Retire(CCollection* collection) {
    CCollectionItem(collection).DeleteCollection();
}

// Searches the list from the front by application name. The caller holds VMutex, and the iterator
// is good only as long as it does.
CCollectionManager::Items::iterator CCollectionManager::Find(const TArmName& application) {
    const CCollectionItem key(application);
    for (auto it = VCollections.begin(); it != VCollections.end(); ++it)
        if (*it == key) return it;
    return VCollections.end();
}

size_t CCollectionManager::NumOfCollections() {
    ZelScopedLock lock(VMutex);
    return VCollections.size();
}

// The lock ends with the return, so the pointer is valid only until the collection is stopped.
CCollection* CCollectionManager::FindCollection(const TArmName& application) {
    ZelScopedLock lock(VMutex);
    auto it = Find(application);
    return it == VCollections.end() ? nullptr : it->GetCollection();
}

// Has three outcomes: an unknown application gets a new collection, a known one of the same type
// is restarted with the new settings, and one of another type is stopped, deleted and replaced.
long CCollectionManager::StartCollection(CCollectionInfo& info, CCollectionDataStorageInfo& storage,
                                         CTimeScheduleInfo& schedule) {
    static const char* label = "CCollectionManager::StartCollection()";
    if (!VInitialized) return Refused(label);
    // Checked before the list is touched, so bad settings leave a running collection as it is.
    long rc = CCollection::Validate(info, schedule);
    if (rc != 0) {
        CzelLog::WriteStackDump(VAKT_COMP_COLLECTION);
        return Named(rc, label);
    }
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return Named(lock.Code(), label);
        auto it = Find(info.VName);
        if (it == VCollections.end()) {
            rc = CreateNewCollection(info, storage, schedule);
        } else if (it->GetCollection()->CollectionType() == info.VCollectionType) {
            CCollection* c = it->GetCollection();
            rc = c->Restart(info, storage, schedule);
            if (rc != 0) {
                CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "CollectionManager: collection restart failed");
            } else {
                CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "CollectionManager: collection restarted.");
                SwitchCorrelation(info.VName, storage.VCorrelationOn);
            }
        } else {
            CCollection* c = it->GetCollection();
            rc = c->Stop();
            Retire(c);
            VCollections.erase(it);
            if (rc != 0) return Named(rc, label);
            // The 1 is a marker for the line after the lock scope, not an error code.
            rc = 1;  // started anew below, without the lock
        }
    }
    // The old item is gone, so the second pass normally finds nothing under this name and creates
    // the collection.
    if (rc == 1) return StartCollection(info, storage, schedule);
    // Called after the lock scope because SaveCollections takes VMutex itself. A failed save does
    // not fail the start, since the collection is already running.
    if (rc == 0) SaveCollections();
    return Named(rc, label);
}

// The caller holds VMutex and has made sure that the name is not in the list yet.
long CCollectionManager::CreateNewCollection(CCollectionInfo& info, CCollectionDataStorageInfo& storage,
                                             CTimeScheduleInfo& schedule) {
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s:-----------> Entering method <-----------------------",
                    kCreate);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s:creating new collection", kCreate);
    auto collection = std::make_unique<CCollection>(info, schedule, storage, this);
    long rc = collection->Initialize();
    if (rc == 0) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s: collection created", kCreate);
        // The pointer is released only after the item is in the list; if the insertion throws, the
        // unique_ptr still deletes the collection.
        VCollections.emplace_front(collection.get());
        collection.release();
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "CollectionManager: New collection added to list.");
        SwitchCorrelation(info.VName, storage.VCorrelationOn);
    } else {
        // Initialize may have subscribed before it failed, for example on a bad filter. Stop takes
        // that back before the collection is deleted.
        collection->Stop();
        Retire(collection.release());
        CzelErrorManager::AddFunction(kCreate);
    }
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED,
                    "%s:----------> Leaving method. RC = %d <-----------------------", kCreate, static_cast<int>(rc));
    return rc;
}

long CCollectionManager::StopCollection(TArmName application) {
    static const char* label = "CCollectionManager::StopCollection()";
    if (!VInitialized) return Refused(label);
    long rc = 0;
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return Named(lock.Code(), label);
        auto it = Find(application);
        if (it == VCollections.end()) {
            CzelErrorManager::SetError(COLL_NO_COLLECTION, label);
            return COLL_NO_COLLECTION;
        }
        CCollection* c = it->GetCollection();
        // Stop waits for a timer call in progress while VMutex is held, so a timer callback must
        // not wait for this lock. Transactions are delivered under the same lock, so none is
        // inside the collection when it is deleted.
        rc = c->Stop();
        Retire(c);
        VCollections.erase(it);
    }
    const long saved = SaveCollections();
    // The stop's error comes first; a failed save is reported only when the stop went well.
    return Named(rc != 0 ? rc : saved, label);
}

long CCollectionManager::StopAllCollections() {
    static const char* label = "CCollectionManager::StopAllCollections()";
    if (!VInitialized) return Refused(label);
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return Named(lock.Code(), label);
        // One collection that fails to stop does not keep the others running: the single codes are
        // not looked at, and the result is that of the save.
        for (CCollectionItem& item : VCollections) {
            item.GetCollection()->Stop();
            Retire(item.GetCollection());
        }
        VCollections.clear();
    }
    return Named(SaveCollections(), label);
}

// Adds a copy of each collection whose type and application name match. Type 2 matches all types;
// a pattern that does not compile gives -1.
long CCollectionManager::ListCollections(const char* pattern, TCollectionType type,
                                         TzelSortedList<CCLICollectionInfo>& out) {
    static const char* label = "CCollectionManager::ListCollections()";
    if (!VInitialized) return Refused(label);
    std::unique_ptr<CzelFilter> filter(CzelFilter::GetFilter(pattern, true));
    if (!filter) return -1;
    ZelScopedLock lock(VMutex);
    if (lock.Code() != 0) return Named(lock.Code(), label);
    for (CCollectionItem& item : VCollections) {
        CCollection* c = item.GetCollection();
        if ((type != 2 && c->CollectionType() != type) || !filter->Match(c->GetName().get_name())) continue;
        CCLICollectionInfo copy;
        c->CopyInfo(copy);
        // The list element's comparison puts each new entry at the front, so the result has the
        // reverse order of VCollections. An error leaves the entries inserted so far in out.
        const long rc = out.Insert(copy);
        if (rc != 0) return Named(rc, label);
    }
    return 0;
}

// Delivers to the application's collection under the lock. Without one, the transaction is counted
// as discarded, or, with CollectEverything on, a default collection is started and the delivery is
// tried again.
long CCollectionManager::ReceiveTransaction(const CCompletedTransaction& tx) {
    static const char* label = "CCollectionManager::ReceiveTransactions()";
    if (!VInitialized) return Refused(label);
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return Named(lock.Code(), label);
        auto it = Find(tx.get_VApplicationName());
        if (it != VCollections.end()) return it->GetCollection()->ReceiveTransaction(tx);
        if (!VCollectEverything) {
            // Dropping is the normal case for an application nobody collects, so the result is 0
            // and only GetStats shows it.
            ++VDiscardedTransactions;
            return 0;
        }
    }
    static const long kDefaultLimits[CCollectionInfo::kLimits] = {100, 500, 1000, 2000, 5000, 10000};
    // The lock is released by now, as StartCollection takes it itself. The defaults are type 0,
    // the name filter "*", six limits from 100 to 10000 and a trigger interval of 60.
    CCollectionInfo info(0, tx.get_VApplicationName(), kDefaultLimits, TArmName("*"));
    CCollectionDataStorageInfo storage(true, 3, 60, 0, false, 0, false, true, true);
    CTimeScheduleInfo schedule;
    schedule.AddRule("default=EVERYDAY");
    schedule.VStartDate = 0;
    schedule.VEndDate = 2147310847;
    schedule.VTriggerInterval = 60;
    // If another thread has started a type 0 collection for this application in the meantime, this
    // goes through Restart and adds no second item.
    const long rc = StartCollection(info, storage, schedule);
    if (rc != 0) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s : Collection creation failed.", label);
        return Named(rc, label);
    }
    // The collection is in the list now, so this call delivers. It may still return
    // COLL_NOT_ENABLED if the schedule has not switched the collection on yet.
    return ReceiveTransaction(tx);
}

long CCollectionManager::GetStats(TCollectionStats& stats) {
    static const char* label = "CCollectionManager::GetStats()";
    if (!VInitialized) return Refused(label);
    ZelScopedLock lock(VMutex);
    if (lock.Code() != 0) return Named(lock.Code(), label);
    // Cleared only after the checks, so a refused call leaves the caller's numbers untouched.
    stats = TCollectionStats{};
    if (VReader != nullptr) stats.transactionsNumber = static_cast<uint32_t>(VReader->GetTransactionsNumber());
    stats.collections = static_cast<uint32_t>(VCollections.size());
    for (CCollectionItem& item : VCollections)
        if (item.GetCollection()->IsEnabled()) ++stats.enabledCollections;
    stats.discardedTransactions = VDiscardedTransactions;
    stats.flag1 = stats.flag2 = true;
    return 0;
}

bool CCollectionManager::IsCorrelationOn(const char* application) {
    ZelScopedLock lock(VMutex);
    auto it = Find(TArmName(application));
    // An application without a collection counts as switched on; only a collection can turn
    // correlation off here.
    return it == VCollections.end() || it->GetCollection()->IsCorrelationOn();
}

// Builds the path of the settings file and creates the data directory if it is not there. The name
// is appended without a separator, so the directory must end in one: "/x/" gives
// "/x/collections.dat". These 18 characters need a size of at least 19 for the closing null.
long CCollectionManager::GetSerFileName(char* buffer, int size) {
    std::string dir(static_cast<size_t>(CEUInfo::GetVaktDatDirLength()) + 16, '\0');
    if (CEUInfo::GetVaktDatDir(&dir[0], static_cast<int>(dir.size())) != 0) return CEUINFO_BUFFER_TOO_SMALL;
    // Cuts off the padding; otherwise the file name would be appended behind null characters.
    dir.resize(std::strlen(dir.c_str()));
    if (!dir.empty() && !CzelPathUtil::FileExists(dir.c_str())) VAKTCreateDir(dir.c_str());
    const std::string path = dir + kFileName;
    if (buffer == nullptr || size <= 0 || path.size() >= static_cast<size_t>(size)) return CEUINFO_BUFFER_TOO_SMALL;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

// Writes the number of collections and then each one's record, front of the list first. An empty
// list gives a file with the count 0 alone.
long CCollectionManager::SaveCollections() {
    static const char* label = "CCollectionManager::SaveCollections()";
    char path[1024];
    if (GetSerFileName(path, sizeof path) != 0) {
        CzelErrorManager::SetError(COLL_FILE_NOT_WRITTEN, label);
        return COLL_FILE_NOT_WRITTEN;
    }
    // The records are gathered in memory under the lock and written after it, so transactions do
    // not wait for the disk, and a record that fails leaves the old file in place.
    std::ostringstream bytes;
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return Named(lock.Code(), label);
        be::Write32(bytes, static_cast<uint32_t>(VCollections.size()));
        for (CCollectionItem& item : VCollections) {
            const long rc = item.GetCollection()->ToFile(bytes);
            if (rc != 0) return Named(rc, label);
        }
    }
    // Written beside the old file and renamed over it: a crash leaves one
    // or the other whole.
    if (modelfile::Replace(path, bytes.str()) != 0) {
        CzelErrorManager::SetError(COLL_FILE_NOT_WRITTEN, label);
        return COLL_FILE_NOT_WRITTEN;
    }
    return 0;
}

// Rebuilds the list from the file. Dropped or skipped records do not make the result an error, so
// Initialize goes on with the collections that could be started.
long CCollectionManager::LoadCollections() {
    static const char* label = "CCollectionManager::LoadCollections()";
    char path[1024];
    if (GetSerFileName(path, sizeof path) != 0) {
        CzelErrorManager::SetError(COLL_FILE_NOT_FOUND, label);
        return COLL_FILE_NOT_FOUND;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        CzelErrorManager::SetError(COLL_FILE_NOT_FOUND, label);
        return COLL_FILE_NOT_FOUND;
    }
    uint32_t count = 0;
    be::Read32(in, count);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s: number of collections = %d", label,
                    static_cast<int>(count));
    ZelScopedLock lock(VMutex);
    if (lock.Code() != 0) return Named(lock.Code(), label);
    // A damaged record leaves the rest of the file unreadable: it and every
    // later record are dropped.
    for (uint32_t i = 0; i < count && in.good(); ++i) {
        auto collection = std::make_unique<CCollection>(this);
        if (collection->FromFile(in) != 0) break;
        const char* name = collection->GetName().get_name();
        CCollectionInfo info = collection->GetInfo();
        CTimeScheduleInfo schedule = collection->GetScheduleInfo();
        // This record was read whole, so the stream stands at the next one and only this
        // collection is skipped. Initialize comes last because it subscribes to the schedule,
        // which a duplicate or invalid collection must not do.
        if (Find(collection->GetName()) != VCollections.end() || CCollection::Validate(info, schedule) != 0 ||
            collection->Initialize() != 0) {
            CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN,
                            "CollectionManager: validation/initialization error. Collection %s cannot be started",
                            *name ? name : "UNKNOWN NAME");
            // Takes back what a failed Initialize may have set up; for a collection refused
            // earlier there is no subscription to remove.
            collection->Stop();
            Retire(collection.release());
            continue;
        }
        // The file holds the front of the list first, and each record goes to the front, so
        // loading reverses the order. Lookups go by name, which is unique in the list, and do not
        // depend on it.
        VCollections.emplace_front(collection.release());
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "CollectionManager: New collection added to list.");
    }
    return 0;
}

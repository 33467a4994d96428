// Owner of every collection of the engine: keeps them by application
// name, persists them in collections.dat in the data directory, restores
// and re-arms them at start-up, and routes completed transactions to them.
#ifndef CCOLLECTION_MANAGER_H
#define CCOLLECTION_MANAGER_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/aggregation/CCLICollectionInfo.h"
#include "engine/aggregation/CCollectionItem.h"
#include "engine/model/CCompletedTransaction.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Utility/TzelSortedList.h"

class CCollection;
class CCommandRunner;
class CTransactionQueueReader;

struct TCollectionStats {
    uint32_t transactionsNumber = 0;
    uint32_t collections = 0;
    uint32_t enabledCollections = 0;
    uint32_t discardedTransactions = 0;
    bool flag1 = false;
    bool flag2 = false;
};

class CCollectionManager {
public:
    // Switches correlation for an application in the request server;
    // until one is set the switch answers -249.
    using TCorrelationSwitch = long (*)(const TArmName& application, bool on);

    CCollectionManager();
    ~CCollectionManager();
    CCollectionManager(const CCollectionManager&) = delete;
    CCollectionManager& operator=(const CCollectionManager&) = delete;

    // The engine's manager, created on first use and never deleted.
    static CCollectionManager& GetInstance();

    // The engine's manager brackets the life of the completed-transaction
    // reader; managers a test makes run without one.
    void SetReader(CTransactionQueueReader* reader) { VReader = reader; }
    long Initialize();
    long Shutdown();
    void SetStatus();
    bool GetAllCollectionsFlag();
    bool GetInstanceLoggingFlag();

    long StartCollection(CCollectionInfo& info, CCollectionDataStorageInfo& storage, CTimeScheduleInfo& schedule);
    long StopCollection(TArmName application);
    long StopAllCollections();
    long Cleanup() { return StopAllCollections(); }
    long ListCollections(const char* pattern, TCollectionType type, TzelSortedList<CCLICollectionInfo>& out);
    long ReceiveTransaction(const CCompletedTransaction& tx);
    long GetStats(TCollectionStats& stats);
    bool IsCorrelationOn(const char* application);
    long EnableApplicationCorrelation(const TArmName& application);
    long DisableApplicationCorrelation(const TArmName& application);
    static void SetCorrelationSwitch(TCorrelationSwitch fn);

    long SaveCollections();
    long LoadCollections();
    // 0, or -1242 when the path does not fit the buffer.
    static long GetSerFileName(char* buffer, int size);

    bool GetInstanceLogging() const { return VInstanceLogging; }
    bool GetSummarizationOn() const { return VSummarizationOn; }
    bool GetCollectEverything() const { return VCollectEverything; }
    CCommandRunner* GetCommandRunner() const { return VCommandRunner.get(); }
    bool IsInitialized() const { return VInitialized; }
    size_t NumOfCollections();
    // The collection of an application; valid while the manager holds it.
    CCollection* FindCollection(const TArmName& application);

private:
    using Items = std::list<CCollectionItem>;

    long CreateNewCollection(CCollectionInfo& info, CCollectionDataStorageInfo& storage, CTimeScheduleInfo& schedule);
    Items::iterator Find(const TArmName& application);
    // Deletes a collection taken out of the list.
    void Retire(CCollection* collection);
    void SwitchCorrelation(const TArmName& application, bool on);

    std::unique_ptr<CCommandRunner> VCommandRunner;
    CTransactionQueueReader* VReader = nullptr;
    Items VCollections;
    CzelMutex VMutex;
    std::atomic<bool> VInitialized{false};
    uint32_t VDiscardedTransactions = 0;
    std::atomic<bool> VCollectEverything{false};
    std::atomic<bool> VSummarizationOn{true};
    std::atomic<bool> VInstanceLogging{false};
};

#endif

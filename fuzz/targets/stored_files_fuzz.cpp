// Every file the engine stores and loads again, with any bytes in it: the
// application registry, the last class ID, an hour's Aggregate.agg,
// collections.dat and a day's four collection files. The first byte picks
// the file.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/model/CArmApplication.h"
#include "engine/model/CArmApplicationList.h"
#include "engine/model/CArmTransactionClassList.h"
#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "engine/aggregation/CCollectionManager.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CCompletedTxInfoItem.h"
#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/data/CExtendedTransactionInfo.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "engine/data/CTransactionInfo.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmName.h"

namespace {

// Daily builds the four file names from this day and passes the same day to CreateFiles and
// GoodFiles, so the planted files belong to the day it opens.
const char kDay[] = "20260312";

// A completed transaction with just its class ID, application and transaction name filled in here.
// Daily uses it to search and extend the raw info file.
class Transaction : public CCompletedTransaction {
public:
    Transaction(int32_t classID, const char* application) {
        VTransClassID = classID;
        set_VApplicationName(TArmName(application));
        set_VTransactionName(TArmName("buy"));
    }
};

// Loads whatever the bytes hold, adds one application, saves, and loads again into another list.
// It traps if an ID that was handed out is lost on the way.
void Registry(const FuzzRoot& root, FuzzBytes& in) {
    FuzzRoot::Write(root.Dat("applications.dat"), in.Rest());
    CArmApplicationList list;
    list.LoadList();
    // A partial tail was cut: an append after the load must come back whole.
    char status[2];
    const long id = list.ApplicationInit(TArmName("fuzzapp"), TArmName("user"), status);
    list.SaveList();
    // The first list has the new entry in memory from ApplicationInit, so asking it would prove
    // nothing about the saved file. A second one has to load it.
    CArmApplicationList again;
    again.LoadList();
    // An ID of 0 or less is taken as no registration, so there is nothing to look for.
    if (id > 0 && !again.Exists(id)) __builtin_trap();
}

// The file must be written before the list is constructed, as no load call stands between the
// constructor and GetLastID. Zero passes, a negative ID traps.
void LastID(const FuzzRoot& root, FuzzBytes& in) {
    FuzzRoot::Write(root.Dat("lasttransclassid.dat"), in.Rest());
    CArmTransactionClassList classes;
    if (classes.GetLastID() < 0) __builtin_trap();
}

// Needs no file on disk, as FromFile reads from a stream in memory. RecordBytes is called just
// after a load that returned 0; its result is not compared.
void Aggregate(FuzzBytes& in) {
    std::istringstream file(in.Rest());
    auto aggregate = std::make_unique<CAggregatedTransaction>();
    // What loads must give its record bytes again.
    if (aggregate->FromFile(file) == 0) aggregate->RecordBytes(10, 0);
}

// The manager names its own file, so root is not needed. If it gives no name, path must not be
// used and the run ends early.
void Collections(const FuzzRoot& root, FuzzBytes& in) {
    char path[1024];
    if (CCollectionManager::GetSerFileName(path, sizeof path) != 0) return;
    FuzzRoot::Write(path, in.Rest());
    CCollectionManager manager;
    manager.LoadCollections();
    manager.StopAllCollections();
    (void)root;
}

// The first three files take one block each and the last takes the rest, so changing this order
// changes what existing inputs mean.
void Daily(const FuzzRoot& root, FuzzBytes& in) {
    const std::string day(kDay);
    FuzzRoot::Write(root.Dat("zmrinfo" + day + ".dat"), in.Block());
    FuzzRoot::Write(root.Dat("zmrdata" + day + ".dat"), in.Block());
    FuzzRoot::Write(root.Dat("zmrrawinfo" + day + ".dat"), in.Block());
    FuzzRoot::Write(root.Dat("zmrrawdata" + day + ".dat"), in.Rest());
    // The file manager is static and the return below skips the closing calls at the end. Closing
    // here too keeps one run's open files out of the next.
    CEUDataFilesManager::Close();
    CEUDataFilesManager::CloseRawFiles();
    if (CEUDataFilesManager::CreateFiles(kDay, true, true) != 0) return;
    CEUDataFilesManager::GoodFiles(kDay);

    CTransactionInfo info;
    info.VKey[0] = 42;
    info.VKey[1] = 0xFFFFF553u;
    info.VTransactionName = TArmName("buy");
    CCollectionInfo collection;
    collection.VName = TArmName("shop");
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo schedule;
    // The record is given the addresses of four locals. They are declared before it and so outlive
    // it.
    CExtendedTransactionInfo record(&info, &collection, &storage, &schedule);
    CEUDataFilesManager::Read(record);
    CEUDataFilesManager::Write(record);
    CEUDataFilesManager::Update(record);

    // The transaction and the item carry the same class ID, 5, and the application has the
    // collection's name, shop.
    Transaction tx(5, "shop");
    CCompletedTxInfoItem item(5);
    CEUDataFilesManager::FindTxInRawInfoFile(item, tx);
    CEUDataFilesManager::WriteRawInfo(tx, item, false);
    CEUDataFilesManager::Close();
    CEUDataFilesManager::CloseRawFiles();
}

}  // namespace

// The data directory is set before any case runs. The first byte is taken modulo 5, so 7 picks
// Aggregate (7 % 5 = 2) and 4 or 9 picks Daily.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzRoot& root = FuzzRoot::Get();
    CEUInfo::SetQdfDir(root.Root().c_str());
    FuzzBytes in(data, size);
    switch (in.U8() % 5) {
    case 0: Registry(root, in); break;
    case 1: LastID(root, in); break;
    case 2: Aggregate(in); break;
    case 3: Collections(root, in); break;
    default: Daily(root, in); break;
    }
    return 0;
}

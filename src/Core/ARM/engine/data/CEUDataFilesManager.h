// The engine's four daily collection files in the data directory: the
// aggregated pair zmrinfo<day>.dat / zmrdata<day>.dat and the raw pair
// zmrrawinfo<day>.dat / zmrrawdata<day>.dat. Records of one transaction
// are tied together by chains of positions stored in the files. One set
// per process: static only.
#ifndef CEU_DATA_FILES_MANAGER_H
#define CEU_DATA_FILES_MANAGER_H

#include <cstdint>
#include <fstream>

#include "engine/model/CCompletedTransaction.h"
#include "engine/data/DailyFilePosition.h"

class CCompletedTxInfoItem;
class CExtendedTransactionInfo;
class CTransactionData;
class CzelMutex;

// The body encoders behind the record headers. The engine uses those of
// the records; tests put their own in, since the records' own write nothing.
struct TDailyBodyEncoders {
    long (*rawInfo)(std::fstream& out, const CCompletedTransaction& tx, bool metric);
    long (*rawData)(std::fstream& out, const CCompletedTransaction& tx, bool metric, TInstDataColl level);
    long (*data)(std::fstream& out, CTransactionData& data, long now);
};

class CEUDataFilesManager {
public:
    CEUDataFilesManager() = delete;

    static constexpr uint16_t kRawInfoVersion = 51;
    static constexpr long kDefaultRawMaxSize = 5000000;

    static long Initialize();
    static void SetStatus();

    static long CreateFiles(const char* day, bool aggregated, bool raw);
    // As CreateFiles without the locks: never beside another operation.
    static long CloseAndReopenFiles(const char* day, bool aggregated, bool raw);
    static bool CheckSumFilesOpenDate(const char* day);
    static bool CheckRawFilesOpenDate(const char* day);
    static long DeleteFiles(const char* day);
    static bool GoodFiles(const char* day);
    static long Lock();
    static long Unlock();

    static long Read(CExtendedTransactionInfo& record);
    static long Write(CExtendedTransactionInfo& record);
    static long Update(CExtendedTransactionInfo& record);
    static long Write(CTransactionData& data, long now, TFilePosition previous);
    static TFilePosition GetLastRecordPos(std::fstream& in, TFilePosition start);
    static void FlushInfo();
    static void FlushData();
    static void Close();

    static long WriteRawInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric);
    static long WriteRawData(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                             TInstDataColl level, TFilePosition previous);
    static long FindTxInRawInfoFile(CCompletedTxInfoItem& item, const CCompletedTransaction& tx);
    static TFilePosition GetLastRawRecordPos(std::fstream& in, TFilePosition start, bool indexFile);
    static void FlushRawInfo();
    static void FlushRawData();
    static void CloseRawFiles();

    static CzelMutex& VSyncroFile();
    static CzelMutex& VSyncroDate();
    static CzelMutex& VSyncroChangeDate();
    static CzelMutex& VSyncroRawFile();
    static CzelMutex& VSyncroRawDate();

    static TDailyBodyEncoders DefaultBodyEncoders();
    // Not beside any other operation of this class.
    static void SetBodyEncoders(const TDailyBodyEncoders& encoders);
    static long GetRawMaxSize();

private:
    static long OpenAggregatedPair(const char* day);
    static long OpenRawPair(const char* day);
};

#endif

// The engine's hourly data tree: the "Current" tree the completed-transaction
// reader writes hour by hour, the "Upload" tree finished data is moved to,
// the record files inside them and the three kinds of upload.
#ifndef CDATA_FILE_MANAGER_H
#define CDATA_FILE_MANAGER_H

#include <atomic>
#include <cstddef>
#include <fstream>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "util/synchro/CzelMutex.h"
#include "engine/lifecycle/EngineStatus.h"
#include "engine/model/TArmTransUUID.h"

class CDataFileManager {
public:
    static constexpr int MAX_PATH_LENGTH = 1024;
    static constexpr long kNothingToUpload = 2;
    static constexpr long kMoveFailed = -401;
    static constexpr long kPathTooLong = -402;
    static constexpr long kTellFailed = -404;
    // A record file could not be written whole.
    static constexpr long kRecordLost = -1233;

    enum TFileKind : char { KIND_AGGREGATE = 0, KIND_INSTANCE_RAW = 1, KIND_INSTANCE_INF = 2 };

    static CDataFileManager* GetInstance();
    static CzelMutex& VMutex();
    static CzelMutex& VOpensMutex();
    // Held while a record file is written and while a directory of the tree
    // moves, so that a record lands wholly before or after the move and no
    // upload's directory gets a record after its answer. A leaf lock.
    static CzelMutex& TreeMutex();

    ~CDataFileManager();
    CDataFileManager(const CDataFileManager&) = delete;
    CDataFileManager& operator=(const CDataFileManager&) = delete;

    // Path builders: 0, or -402 when the path does not fit size bytes with
    // its NUL or the data directory cannot be had (buffer left untouched).
    static long GetCurrLogDir(long size, char* buffer);
    static long GetCurrTimeLogDir(long size, char* buffer, long time);
    static long GetCurrTimeAggInstLogDir(long size, char* buffer, long time, bool aggregate);
    static long GetCurrTimeAggInstPolicyLogDir(long size, char* buffer, long time, bool aggregate, long policyID);
    static long GetCurrTimeAggInstPolRPCLogDir(long size, char* buffer, long time, bool aggregate, long policyID,
                                               const TArmTransUUID& origin, const TArmTransUUID& parent,
                                               const TArmTransUUID& own);
    static long GetUploadLogDir(long size, char* buffer);
    static long GetUploadRequestLogDir(long size, char* buffer, long requestID);
    static long GetUploadRequestTimeLogDir(long size, char* buffer, long requestID, long time);
    static long GetUploadRequestTimeAggInstLogDir(long size, char* buffer, long requestID, long time, bool aggregate);
    static long GetUploadRequestTimeAggInstPolDir(long size, char* buffer, long requestID, long time, bool aggregate,
                                                  long policyID);
    // The 96 hexadecimal digits of the three host UUIDs.
    static std::string TransactionPrefix(const TArmTransUUID& origin, const TArmTransUUID& parent,
                                         const TArmTransUUID& own);

    // A stream on the record file of the kind for the hour of time, its
    // directory created; null when a path could not be built.
    std::ofstream* open(char kind, long policyID, const TArmTransUUID& origin, const TArmTransUUID& parent,
                        const TArmTransUUID& own, long time, std::ios_base::openmode mode);
    // 0, also for a stream open did not return (left alone). cut: a write
    // since open failed (a full disk): the file is cut back to its size at
    // open, so that no torn record stands before the next one.
    long close(std::ofstream* stream, bool cut = false);
    // Replaces the record file's content with bytes: a temporary file beside
    // it, flushed and renamed over it, so the old or the new file remains.
    // 0, -402 (no path) or -1233 (not written; the old file stays).
    // While this thread holds a TStaging, an aggregate record is staged
    // instead (the last bytes of each file): a checkpoint writes the staged
    // records together, named in its one checkpoint file first, so that a
    // kill never leaves some of them on disk without the number they cover.
    long replaceWhole(char kind, long policyID, const TArmTransUUID& origin, const TArmTransUUID& parent,
                      const TArmTransUUID& own, long time, const std::string& bytes);
    // The files and their bytes a checkpoint writes.
    using TFiles = std::vector<std::pair<std::string, std::string>>;
    // Nested ones join the outermost; what it still holds at its end is
    // written then, one file after the other.
    class TStaging {
    public:
        TStaging();
        ~TStaging();
        TStaging(const TStaging&) = delete;
        TStaging& operator=(const TStaging&) = delete;
        // What this thread staged so far, handed over.
        static TFiles Take();
    };
    // The file replaced whole: a temporary beside it, flushed and renamed.
    static bool WriteWhole(const std::string& name, const std::string& bytes, bool makeDirs);

    long ProcessScheduledUpload(long time);
    // lost, when given, gets the number of records that could not be written
    // since the last answered request; any makes the answer kRecordLost.
    long RequestDataUpload(long requestID, long policyID, const TArmTransUUID& origin, const TArmTransUUID& parent,
                           const TArmTransUUID& own, long startTime, long endTime, char partial, char instance,
                           long* lost = nullptr);
    long RequestRealtimeSend(long policyID, long startTime, long endTime, bool tell, bool* found);
    long DoDataUploadWork(long requestID, long policyID, const TArmTransUUID& origin, const TArmTransUUID& parent,
                          const TArmTransUUID& own, long startTime, long endTime, char partial, char instance,
                          bool tell, bool* found, long* lost = nullptr);
    long ForcePartialAggregates(long policyID);
    // 0, 2 (no source), or -401 when the target holds data already or the
    // rename fails: the source then stays where it is.
    long UploadADirectory(const char* source, const char* target, bool verbose);
    long TellMEUpload(long requestID, const char* uploadDir);
    long TellMERequest(long requestID);
    long TellMERequest() { return TellMERequest(-1); }

    // Directories moved out of the tree so far: records written before a
    // move are no longer where a restart reads them.
    uint64_t Moves() const { return VMoves.load(); }
    // The number of streams open now.
    size_t OpenCount();
    // A record could not be written: counted, and the next requested upload
    // answers kRecordLost.
    void RecordLost()
    {
        VRecordsLost.fetch_add(1);
        EngineStatus::NoteLost(ZMR_LOST_RECORD_NOT_WRITTEN);
    }
    // Counted and not told by an upload yet.
    long RecordsLost() const { return VRecordsLost.load(); }

private:
    CDataFileManager() = default;

    // No such directory, or an empty one (removed, as a rename needs).
    static bool FreeTarget(const char* path);
    // The request's level-5 targets of the kinds for the hour, in the first
    // folder where none holds data; -401 when none is free, or a builder's
    // code.
    static long FreeUploadTargets(long requestID, long startTime, long hour, long policyID, int kinds,
                                  char (&targets)[2][MAX_PATH_LENGTH]);

    struct TOpenNode {
        std::ofstream* stream;
        TOpenNode* next;
        TOpenNode* prev;
        std::string name;
        long long size;  // at open; -1 when not known
    };
    TOpenNode* VOpenFiles = nullptr;
    std::atomic<long> VRecordsLost{0};
    std::atomic<uint64_t> VMoves{0};
};

#endif

/*
 * Builds the paths of an hourly directory tree, writes record files under Current and moves
 * finished directories under Upload by rename. Builders below the two roots ask the level above
 * for the parent and append one component, so an error passes down unchanged. Records enter
 * through open and close or through replaceWhole, which can stage them per thread.
 * DoDataUploadWork flushes partial aggregates, moves a policy's hours and then tells the notifier.
 * TreeMutex keeps replaceWhole and the moves apart, VOpensMutex guards the stream list, and
 * VRecordsLost carries write failures to an upload's answer.
 */
#include "engine/data/CDataFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/settings/CEUInfo.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/events/EventNotifierAccess.h"
#include "engine/data/PartialAggregates.h"
#include "util/misc/FileWrite.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/vix_util/vix_util.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
constexpr int kMax = CDataFileManager::MAX_PATH_LENGTH;
// Indexed by TFileKind, so the order here must follow the enum's values 0, 1 and 2.
const char* const kFileNames[] = {"Aggregate.agg", "Instance.raw", "Instance.inf"};
const char kBufferMsg[] = "%s Buffer not big enough";

std::string AggInst(bool aggregate) { return aggregate ? "Aggregate" : "Instance"; }

// The value is cut to 32 bits first, so a negative number also gives eight digits where long has
// 64 bits: -1 becomes FFFFFFFF and 26 becomes 0000001A.
std::string Hex8(long v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(static_cast<uint32_t>(v)));
    return b;
}

// Copies path into the caller's buffer when it fits with its NUL.
long Fit(const char* fn, const std::string& path, long size, char* buffer) {
    // The NUL counts against size: a path of 1023 characters fits 1024 bytes, one of 1024 does
    // not. Nothing is written to the buffer on failure.
    if (buffer == nullptr || size <= 0 || path.size() + 1 > static_cast<size_t>(size)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, kBufferMsg, fn);
        return CDataFileManager::kPathTooLong;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

// The parent built in a buffer of its own.
template <typename Builder>
long Parent(std::string& out, Builder build) {
    // The parent gets the full kMax bytes whatever size the caller gave, so that the caller's size
    // is measured against the finished path only. out is left alone when the builder fails.
    char b[kMax];
    long rc = build(b);
    if (rc == 0) out = b;
    return rc;
}

long DataRoot(const char* fn, const char* level, long size, char* buffer) {
    char dir[kMax];
    if (CEUInfo::GetVaktDatDir(dir, sizeof dir) != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s GetVaktDatDir failed.", fn);
        return CDataFileManager::kPathTooLong;
    }
    // The level is appended with no separator between, so the directory is expected to end in one.
    std::string path = std::string(dir) + level;
    // ToNativePath works in place on a C string, which is why the path goes through a writable
    // copy with its own NUL.
    std::vector<char> native(path.begin(), path.end());
    native.push_back('\0');
    ToNativePath(native.data());
    return Fit(fn, native.data(), size, buffer);
}

// Creates the directory and its missing parents with the engine's mode.
void MakeDirs(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b" makes "/a" and then "/a/b". Results of mkdir are
    // not looked at, since existing levels fail as a matter of course; a directory that could not
    // be made shows when a file in it is opened or a rename needs it.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0750);
    }
}

bool Exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace

CzelMutex& CDataFileManager::VMutex() {
    // A local static is built on first use, and by one thread only, so the lock can be used during
    // the start of other static objects. The two below work the same way.
    static CzelMutex m;
    return m;
}

CzelMutex& CDataFileManager::TreeMutex() {
    static CzelMutex m;
    return m;
}

CzelMutex& CDataFileManager::VOpensMutex() {
    static CzelMutex m;
    return m;
}

CDataFileManager* CDataFileManager::GetInstance() {
    ZelScopedLock lock(VMutex());
    // The instance is held by pointer and not deleted here, so it stays usable while other static
    // objects are destroyed at exit.
    static CDataFileManager* instance = new CDataFileManager();
    return instance;
}

CDataFileManager::~CDataFileManager() {
    while (VOpenFiles != nullptr) close(VOpenFiles->stream);
}

size_t CDataFileManager::OpenCount() {
    ZelScopedLock lock(VOpensMutex());
    size_t n = 0;
    for (TOpenNode* p = VOpenFiles; p != nullptr; p = p->next) ++n;
    return n;
}

// ---- path builders ---------------------------------------------------------

long CDataFileManager::GetCurrLogDir(long size, char* buffer) {
    return DataRoot("CDataFileManager::GetCurrLogDir()", "Current", size, buffer);
}

long CDataFileManager::GetCurrTimeLogDir(long size, char* buffer, long time) {
    std::string p;
    long rc = Parent(p, [](char* b) { return GetCurrLogDir(kMax, b); });
    if (rc != 0) return rc;
    // The hour folder is named in UTC, so no hour repeats or drops out when the local clock
    // changes: time 0 gives 1970010100. Writers and the upload loop both come through here, and so
    // agree on the name of an hour.
    struct tm t = CzelTimeUtil::TSgmtime(&time);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour);
    return Fit("CDataFileManager::GetCurrTimeLogDir()", p + "/" + stamp, size, buffer);
}

long CDataFileManager::GetCurrTimeAggInstLogDir(long size, char* buffer, long time, bool aggregate) {
    std::string p;
    long rc = Parent(p, [time](char* b) { return GetCurrTimeLogDir(kMax, b, time); });
    if (rc != 0) return rc;
    return Fit("CDataFileManager::GetCurrTimeAggInstLogDir()", p + "/" + AggInst(aggregate), size, buffer);
}

long CDataFileManager::GetCurrTimeAggInstPolicyLogDir(long size, char* buffer, long time, bool aggregate,
                                                      long policyID) {
    std::string p;
    long rc = Parent(p, [=](char* b) { return GetCurrTimeAggInstLogDir(kMax, b, time, aggregate); });
    if (rc != 0) return rc;
    return Fit("CDataFileManager::GetCurrTimeAggInstPolicyLogDir()", p + "/" + Hex8(policyID), size, buffer);
}

std::string CDataFileManager::TransactionPrefix(const TArmTransUUID& origin, const TArmTransUUID& parent,
                                                const TArmTransUUID& own) {
    std::string out;
    for (const TArmTransUUID* u : {&origin, &parent, &own}) {
        const unsigned char* b = u->bytes();
        // Each UUID is read as four words with the first byte highest, so bytes 01 02 03 04 give
        // "01020304" on any host. Three UUIDs of four words with eight digits make 96 characters.
        for (int w = 0; w < 4; ++w) {
            uint32_t v = (uint32_t(b[4 * w]) << 24) | (uint32_t(b[4 * w + 1]) << 16) |
                         (uint32_t(b[4 * w + 2]) << 8) | b[4 * w + 3];
            out += Hex8(static_cast<long>(v));
        }
    }
    return out;
}

long CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(long size, char* buffer, long time, bool aggregate,
                                                      long policyID, const TArmTransUUID& origin,
                                                      const TArmTransUUID& parent, const TArmTransUUID& own) {
    const char fn[] = "CDataFileManager::GetCurrTimeAggInstPolRPCLogDir()";
    std::string p;
    long rc = Parent(p, [=](char* b) { return GetCurrTimeAggInstPolicyLogDir(kMax, b, time, aggregate, policyID); });
    if (rc != 0) return rc;
    // This test is stricter than Fit's: the slash, 96 digits and NUL take 98 bytes, but 103 are
    // asked for. With a size of 1024 the parent may have at most 921 characters.
    if (p.size() + 103 > static_cast<size_t>(size)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, kBufferMsg, fn);
        return kPathTooLong;
    }
    return Fit(fn, p + "/" + TransactionPrefix(origin, parent, own), size, buffer);
}

long CDataFileManager::GetUploadLogDir(long size, char* buffer) {
    return DataRoot("CDataFileManager::GetUploadLogDir()", "Upload", size, buffer);
}

long CDataFileManager::GetUploadRequestLogDir(long size, char* buffer, long requestID) {
    std::string p;
    long rc = Parent(p, [](char* b) { return GetUploadLogDir(kMax, b); });
    if (rc != 0) return rc;
    return Fit("CDataFileManager::GetUploadRequestLogDir()", p + "/" + Hex8(requestID), size, buffer);
}

long CDataFileManager::GetUploadRequestTimeLogDir(long size, char* buffer, long requestID, long time) {
    std::string p;
    long rc = Parent(p, [requestID](char* b) { return GetUploadRequestLogDir(kMax, b, requestID); });
    if (rc != 0) return rc;
    // Unlike the hour folders under Current, this stamp is in local time and goes down to the
    // minute. FreeUploadTargets relies on the minutes to get a new folder name for each 60 seconds
    // it steps.
    struct tm t = CzelTimeUtil::TSlocaltime(&time);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    return Fit("CDataFileManager::GetUploadRequestTimeLogDir()", p + "/" + stamp, size, buffer);
}

long CDataFileManager::GetUploadRequestTimeAggInstLogDir(long size, char* buffer, long requestID, long time,
                                                         bool aggregate) {
    std::string p;
    long rc = Parent(p, [=](char* b) { return GetUploadRequestTimeLogDir(kMax, b, requestID, time); });
    if (rc != 0) return rc;
    return Fit("CDataFileManager::GetUploadRequestTimeAggInstLogDir()", p + "/" + AggInst(aggregate), size, buffer);
}

long CDataFileManager::GetUploadRequestTimeAggInstPolDir(long size, char* buffer, long requestID, long time,
                                                         bool aggregate, long policyID) {
    std::string p;
    long rc = Parent(p, [=](char* b) { return GetUploadRequestTimeAggInstLogDir(kMax, b, requestID, time, aggregate); });
    if (rc != 0) return rc;
    return Fit("CDataFileManager::GetUploadRequestTimeAggInstPolDir()", p + "/" + Hex8(policyID), size, buffer);
}

// ---- record files ----------------------------------------------------------

namespace {

// The record file's full name, its directory created; empty when no path.
std::string RecordFileName(const char* fn, char kind, long policyID, const TArmTransUUID& origin,
                           const TArmTransUUID& parent, const TArmTransUUID& own, long time) {
    // kind is used as an index into kFileNames further down, so anything outside 0 to 2 ends here
    // with an empty name, which the callers treat as no path.
    if (kind < 0 || kind > 2) return std::string();
    const bool aggregate = kind == CDataFileManager::KIND_AGGREGATE;
    char dir[kMax];
    long rc = CDataFileManager::GetCurrTimeAggInstPolicyLogDir(kMax, dir, time, aggregate, policyID);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: Failed[%ld] to get path to source of upload", fn, rc);
        return std::string();
    }
    // Only the policy's directory is made. The 96 digits added next are the beginning of the
    // file's name, not a level of their own: the result ends in "/", the digits and, for kind 0,
    // "Aggregate.agg".
    MakeDirs(dir);
    char prefix[kMax];
    rc = CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(kMax, prefix, time, aggregate, policyID, origin, parent,
                                                          own);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: Failed[%ld] to get path to source of upload", fn, rc);
        return std::string();
    }
    std::string name = std::string(prefix) + kFileNames[static_cast<int>(kind)];
    std::vector<char> native(name.begin(), name.end());
    native.push_back('\0');
    ToNativePath(native.data());
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Calculated fileName [%s]", native.data());
    return native.data();
}

}  // namespace

std::ofstream* CDataFileManager::open(char kind, long policyID, const TArmTransUUID& origin,
                                      const TArmTransUUID& parent, const TArmTransUUID& own, long time,
                                      std::ios_base::openmode mode) {
    std::string name = RecordFileName("CDataFileManager::open()", kind, policyID, origin, parent, own, time);
    if (name.empty()) return nullptr;
    // Created with the engine's file mode before the stream opens it.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    struct stat st {};
    // The size is taken before the stream can write, as the length close cuts back to. When the
    // file could not be opened or measured it is -1, which turns the cut off.
    const long long size = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (fd >= 0) ::close(fd);
    // The stream is listed and returned even if it failed to open, so a null result speaks of the
    // path only and the caller has to test the stream's state.
    auto* stream = new std::ofstream(name, mode | std::ios_base::out);
    ZelScopedLock lock(VOpensMutex());
    // New nodes go to the head, so only the old head needs its prev link set. The lock is taken
    // this late to keep the file work above outside it.
    auto* node = new TOpenNode{stream, VOpenFiles, nullptr, std::move(name), size};
    if (VOpenFiles != nullptr) VOpenFiles->prev = node;
    VOpenFiles = node;
    return stream;
}

long CDataFileManager::close(std::ofstream* stream, bool cut) {
    TOpenNode* node = nullptr;
    {
        ZelScopedLock lock(VOpensMutex());
        // The list is searched by pointer value and the stream is not touched until it is found. A
        // second close of the same stream therefore returns 0 instead of deleting it twice.
        for (TOpenNode* p = VOpenFiles; p != nullptr; p = p->next) {
            if (p->stream == stream) {
                node = p;
                break;
            }
        }
        if (node == nullptr) return 0;
        // A node without a predecessor is the head, so the head moves on. Once unlinked, the node
        // belongs to this call alone, and the slower flush, truncate and delete run without the
        // lock.
        if (node->prev != nullptr) node->prev->next = node->next;
        else VOpenFiles = node->next;
        if (node->next != nullptr) node->next->prev = node->prev;
    }
    // Flushing and closing come before the cut: bytes still buffered in the stream would otherwise
    // reach the file after truncate and stand behind the cut.
    node->stream->flush();
    node->stream->close();
    if (cut && node->size >= 0 && ::truncate(node->name.c_str(), static_cast<off_t>(node->size)) != 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CDataFileManager: [%s] not cut back [%d]", node->name.c_str(), errno);
    delete node->stream;
    delete node;
    return 0;
}

namespace {

// The aggregate records this thread stages (see TStaging).
struct TStaged {
    // Counts the nested TStaging objects of this thread; replaceWhole stages only while it is
    // above 0. Being thread-local, neither field needs a lock, but a record staged on one thread
    // is not seen by Take on another.
    int depth = 0;
    CDataFileManager::TFiles files;
};
thread_local TStaged tStaged;

}  // namespace

CDataFileManager::TStaging::TStaging() { ++tStaged.depth; }

CDataFileManager::TStaging::~TStaging()
{
    // What was never handed to a checkpoint goes to disk as before.
    if (--tStaged.depth == 0 && !tStaged.files.empty()) {
        // Take empties the list before the first write, so a file that fails here is counted as
        // lost once and is not left behind for the thread's next staging.
        for (const auto& f : Take()) {
            if (!WriteWhole(f.first, f.second, false)) GetInstance()->RecordLost();
        }
    }
}

CDataFileManager::TFiles CDataFileManager::TStaging::Take()
{
    TFiles out;
    // The swap hands the files over without copying their bytes and leaves the thread's list
    // empty. The depth is unchanged, so later aggregates on this thread are staged anew.
    out.swap(tStaged.files);
    return out;
}

bool CDataFileManager::WriteWhole(const std::string& name, const std::string& bytes, bool makeDirs)
{
    if (makeDirs) {
        const size_t slash = name.rfind('/');
        // A slash at position 0 means the file lies in the root, which needs no directory.
        if (slash != std::string::npos && slash > 0) MakeDirs(name.substr(0, slash));
    }
    const bool ok = vaktfile::ReplaceFile(name, bytes) == 0;
    if (!ok) {
        // Every checkpoint tries its files again on a full disk: throttled.
        static std::atomic<long> failed{0};
        // errno is saved before the logging call, which could change it. The counter is logged
        // when its old value divides by 1000, so failures 1, 1001 and 2001 are reported.
        const int err = errno;
        if (failed.fetch_add(1) % 1000 == 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CDataFileManager: record file [%s] not written [%d], [%ld] times",
                            name.c_str(), err, failed.load());
    }
    return ok;
}

long CDataFileManager::replaceWhole(char kind, long policyID, const TArmTransUUID& origin,
                                    const TArmTransUUID& parent, const TArmTransUUID& own, long time,
                                    const std::string& bytes) {
    const char fn[] = "CDataFileManager::replaceWhole()";
    // The lock must be held before the name is built, because building it creates the hour's
    // directory. Taken later, an upload could move that directory away between its creation and
    // the write.
    ZelScopedLock tree(TreeMutex());
    std::string name = RecordFileName(fn, kind, policyID, origin, parent, own, time);
    if (name.empty()) return kPathTooLong;
    if (kind == KIND_AGGREGATE && tStaged.depth > 0) {
        // A file staged before keeps its place and gets the newer bytes, so a checkpoint writes
        // each name once. Returning 0 here means staged, not yet on disk.
        for (auto& f : tStaged.files) {
            if (f.first != name) continue;
            f.second = bytes;
            return 0;
        }
        tStaged.files.emplace_back(std::move(name), bytes);
        return 0;
    }
    if (!WriteWhole(name, bytes, false)) {
        // The loss is counted here as well as returned, so the next told upload reports it even if
        // this caller drops the code.
        RecordLost();
        return kRecordLost;
    }
    return 0;
}

// ---- uploads ---------------------------------------------------------------

long CDataFileManager::UploadADirectory(const char* source, const char* target, bool verbose) {
    const char fn[] = "CDataFileManager::UploadADirectory()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER, Source[%s] Target[%s]", fn, source, target);
    long result = 0;
    if (!Exists(source)) {
        result = kNothingToUpload;
        if (verbose || (LogInfo() != nullptr && LogInfo()->level == VAKT_LOG_MAX))
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Source [%s] does not exist, no work to do here.", fn, source);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Source exists", fn);
        // Making the whole target and removing its last level again leaves the parents that rename
        // needs but not the target itself. The rmdir is also the test for data, as it fails on a
        // directory that is not empty.
        MakeDirs(target);
        if (::rmdir(target) != 0) {
            // A target that holds data already is not overwritten: the source
            // stays, and the caller hears that it did not move.
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s rmdir of [%s] failed [%d]", fn, target, errno);
            result = kMoveFailed;
        } else if (::rename(source, target) != 0) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s rename of [%s] to [%s] failed [%d]", fn, source, target, errno);
            result = kMoveFailed;
        } else {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Moved the directory!", fn);
            // Counted after a successful rename only, so a change of Moves() means that a
            // directory really left its place.
            VMoves.fetch_add(1);
        }
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, result[%ld]", fn, result);
    return result;
}

// An empty directory is removed by the test itself, and a missing one reports ENOENT, so after
// true nothing stands at path. Other errors count as taken.
bool CDataFileManager::FreeTarget(const char* path) { return ::rmdir(path) == 0 || errno == ENOENT; }

long CDataFileManager::FreeUploadTargets(long requestID, long startTime, long hour, long policyID, int kinds,
                                         char (&targets)[2][kMax]) {
    // The folder is named by the window's start; when that holds data already
    // (an earlier hour, an earlier request of the id), by the minute the
    // hour's part of the window starts, or the next free one after it.
    const long from = std::max(startTime, hour);
    // Step -1 tries startTime itself, then come up to 60 minutes from the later of startTime and
    // hour. With startTime 7200 and hour 3600 the tries are 7200, then 7260 up to 10740, as step 0
    // would repeat 7200. With hour 10800 they are 7200, then 10800, 10860 and so on.
    for (long step = -1; step < 60; ++step) {
        const long time = step < 0 ? startTime : from + 60 * step;
        if (step >= 0 && time == startTime) continue;
        bool free = true;
        // All kinds must be free under the same time, so that the aggregate and instance data of
        // an hour land in one folder. On success targets holds the paths of that time.
        for (int pass = 0; pass < kinds && free; ++pass) {
            const long rc =
                GetUploadRequestTimeAggInstPolDir(kMax, targets[pass], requestID, time, pass == 0, policyID);
            if (rc != 0) {
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                                pass == 0 ? "%s ERROR: Failed to get path to upload directory"
                                          : "%s ERROR: Failed to get path to upload directory for instance data.",
                                "CDataFileManager::DoDataUploadWork()");
                return rc;
            }
            free = FreeTarget(targets[pass]);
        }
        if (free) return 0;
    }
    return kMoveFailed;
}

long CDataFileManager::TellMEUpload(long requestID, const char* uploadDir) {
    const char fn[] = "CDataFileManager::TellMEUpload()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER, requestID[%ld] pszUploadDir[%s]", fn, requestID, uploadDir);
    char id[32];
    std::snprintf(id, sizeof id, "%ld", requestID);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Call MonitorEngine NotifyDataUpload, requestID[%s] Upload dir[%s]", fn, id,
                    uploadDir);
    long result = 0;
    CEventNotifier* notifier = GetEventNotifier();
    // A missing notifier and a refused call give the same kTellFailed. The directories have moved
    // by then and are not moved back.
    if (notifier == nullptr || !notifier->notifyDataUpload(id, uploadDir)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: notifyDataUpload failed", fn);
        result = kTellFailed;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, result[%ld]", fn, result);
    return result;
}

long CDataFileManager::TellMERequest(long requestID) {
    char dir[kMax];
    // The request's directory is told, not the folder of a single hour, so one call covers all the
    // hours moved under it.
    long rc = GetUploadRequestLogDir(kMax, dir, requestID);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: Failed [%ld] to get path to request upload log dir",
                        "CDataFileManager::TellMERequest", rc);
        return rc;
    }
    return TellMEUpload(requestID, dir);
}

long CDataFileManager::ForcePartialAggregates(long policyID) { return FlushPartialAggregates(policyID); }

long CDataFileManager::RequestDataUpload(long requestID, long policyID, const TArmTransUUID& origin,
                                         const TArmTransUUID& parent, const TArmTransUUID& own, long startTime,
                                         long endTime, char partial, char instance, long* lost) {
    return DoDataUploadWork(requestID, policyID, origin, parent, own, startTime, endTime, partial, instance, true,
                            nullptr, lost);
}

long CDataFileManager::RequestRealtimeSend(long policyID, long startTime, long endTime, bool tell, bool* found) {
    TArmTransUUID none;
    // Request number -1 puts the data under the folder FFFFFFFF, which ProcessScheduledUpload uses
    // too. Both partial and instance are on, so aggregates are flushed first and instance data
    // moves along.
    return DoDataUploadWork(-1, policyID, none, none, none, startTime, endTime, 1, 1, tell, found);
}

// The unit moved is the policy's directory of an hour, so the three UUIDs do not narrow the work.
// startTime does not limit the hours either; it names the target folders.
long CDataFileManager::DoDataUploadWork(long requestID, long policyID, const TArmTransUUID&, const TArmTransUUID&,
                                        const TArmTransUUID&, long startTime, long endTime, char partial,
                                        char instance, bool tell, bool* found, long* lost) {
    const char fn[] = "CDataFileManager::DoDataUploadWork()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                    "%s ENTER requestID[%ld] policyID[%ld] startTime[%ld] endTime[%ld] partial[%d] instance[%d]", fn,
                    requestID, policyID, startTime, endTime, partial, instance);
    if (found != nullptr) *found = false;
    long result = 0;
    bool any = false;
    // Aggregates that could not be forced to disk are lost: what is on disk
    // still moves, and the answer is the loss.
    long forced = 0;
    if (partial != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Call ForcePartialAggregates for policyID[%ld]", fn, policyID);
        // This runs before TreeMutex is taken, so that records written through replaceWhole during
        // the flush can take that lock, and they are in place before the directories move.
        forced = ForcePartialAggregates(policyID);
        if (forced == 0) CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s All aggregates forced to disk!", fn);
        else CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: ForcePartialAggregates failed [%ld]", fn, forced);
    }
    long lostRecords = 0;
    {
        ZelScopedLock tree(TreeMutex());
        struct timeval now;
        CzelTimeUtil::Now(&now);
        // Rounds down to the full hour, for instance 7300 to 7200, to match the hourly folders.
        const long current = (static_cast<long>(now.tv_sec) / 3600) * 3600;
        // The window: the 25 hours up to and including the current one. Each
        // hour with data moves whole into a folder of its own, so that a
        // later hour never meets the files an earlier one left in the target.
        for (long hour = current - 24 * 3600; hour <= current && result == 0; hour += 3600) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Working on seconds [%ld] up to seconds [%ld]", fn, hour,
                            current);
            // Pass 0 is the aggregate directory and pass 1 the instance directory; without
            // instance data only pass 0 runs.
            const int kinds = instance == 0 ? 1 : 2;
            char sources[2][kMax];
            bool some = false;
            for (int pass = 0; pass < kinds && result == 0; ++pass) {
                const bool aggregate = pass == 0;
                long rc = GetCurrTimeAggInstPolicyLogDir(kMax, sources[pass], hour, aggregate, policyID);
                if (rc != 0) {
                    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                                    aggregate ? "%s ERROR: Failed to get path to source directory"
                                              : "%s ERROR: Failed to get path to source directory for instance data.",
                                    fn);
                    result = rc;
                    break;
                }
                // One existing kind is enough to go on, so an hour with instance data but no
                // aggregates still moves.
                some = some || Exists(sources[pass]);
            }
            if (result != 0) break;
            if (!some) {
                if (hour == current)
                    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Source [%s] does not exist, no work to do here.", fn,
                                    sources[0]);
                continue;
            }
            char targets[2][kMax];
            result = FreeUploadTargets(requestID, startTime, hour, policyID, kinds, targets);
            if (result != 0) {
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                                "%s ERROR: Failed [%ld] to find an upload directory for the hour [%ld]", fn, result,
                                hour);
                break;
            }
            for (int pass = 0; pass < kinds && result == 0; ++pass) {
                const long rc = UploadADirectory(sources[pass], targets[pass], false);
                // A kind without a source is normal when the other one exists and does not stop
                // the loop. Another code ends the window, while hours already moved stay moved and
                // remain noted in any.
                if (rc == 0) any = true;
                else if (rc != kNothingToUpload) result = rc;
            }
        }
        // Taken with the moves: a loss after them is told by the next request.
        if (tell) lostRecords = VRecordsLost.exchange(0);
    }
    if (found != nullptr) *found = any;
    if (lost != nullptr) *lost = lostRecords;
    // A failed flush replaces success only, so an error from the moves is kept. Since result is
    // then not 0, the branch below still tells the moved part.
    if (result == 0 && forced != 0) result = forced;
    if (result == 0 && tell) {
        // With data moved and no loss, the answer is that of the notification. A loss turns a told
        // upload or an empty one into kRecordLost, but a failed notification stays the answer, and
        // the count is then put back at the end.
        if (any) result = TellMERequest(requestID);
        if (lostRecords > 0 && (result == 0 || !any)) {
            // A loss is told as what it is, never as success or nothing found.
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s ERROR: %ld records were lost [%ld]", fn, lostRecords,
                            kRecordLost);
            result = kRecordLost;
        } else if (!any) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Won't call the monitoring engine, we didn't find anything to upload",
                            fn);
            result = kNothingToUpload;
        }
    } else if (result != 0 && any && tell) {
        // What did move is told, so that it is collected; the answer stays
        // the failure, as the rest of the window did not move.
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Telling the part moved before an error [%ld]", fn, result);
        (void)TellMERequest(requestID);
    } else if (result != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Won't call the monitoring engine, we had an error [%ld]", fn, result);
    }
    // Not told: kept for the next request.
    if (lostRecords > 0 && result != kRecordLost) VRecordsLost.fetch_add(lostRecords);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", fn, result);
    return result;
}

long CDataFileManager::ProcessScheduledUpload(long time) {
    const char fn[] = "CDataFileManager::ProcessScheduledUpload(time_t)";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER aTime[%ld]", fn, time);
    char request[kMax];
    long rc = GetUploadRequestLogDir(kMax, request, -1);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Method Failure: UploadRequestLogDir(%d,%d,pszTarget)", -1, kMax);
        return rc;
    }
    char target[kMax];
    // The whole Current tree goes into one folder named by the plain decimal time, not by a date
    // stamp. snprintf returns the length it needed, so a result of kMax or more means the path was
    // cut and must not be used.
    int n = std::snprintf(target, sizeof target, "%s%c%ld", request, '/', time);
    char source[kMax];
    if (n < 0 || n >= kMax) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s Target upload path exceeds MAX_PATH_LENGTH[%d]", fn, kMax);
        rc = VAKT_GENERIC_ERROR;
    } else {
        rc = GetCurrLogDir(kMax, source);
    }
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Method Failure: GetCurrLogDir(%ld,%d,pszSource)", time, kMax);
        return rc;
    }
    {
        // The lock covers the move alone and is released before the notifier is called, so record
        // writers do not wait for that call.
        ZelScopedLock tree(TreeMutex());
        rc = UploadADirectory(source, target, false);
    }
    if (rc == kNothingToUpload) {
        // A root that has measured nothing yet (a fresh one) has no Current/.
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Nothing measured to upload: no [%s]", fn, source);
        return rc;
    }
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Method Failure: UploadADirectory(%s,%s)", source, target);
        return rc;
    }
    // The notifier gets the request's directory, the parent of target, just as TellMERequest does
    // for the other uploads. Its failure is returned although the tree has already moved.
    rc = TellMEUpload(-1, request);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", fn, rc);
    return rc;
}

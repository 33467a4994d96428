#include "engine/data/CEUDataFilesManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/BigEndian.h"
#include "engine/data/CCompletedTxInfoItem.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/data/CExtendedTransactionInfo.h"
#include "engine/data/CTransactionData.h"
#include "engine/data/CTransactionInfo.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "engine/data/DailyFileCodes.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/vix_util/vix_util.h"

namespace {

constexpr const char* kSection = "ENGINE::COLLECTION";
constexpr const char* kMaxSizeKey = "TransInstanceFilesMaxSize";
constexpr const char* kMaxSizeDefault = "5000000";

long DefaultRawInfo(std::fstream& out, const CCompletedTransaction& tx, bool metric) {
    return tx.InfoToFile(out, metric);
}
long DefaultRawData(std::fstream& out, const CCompletedTransaction& tx, bool metric, TInstDataColl level) {
    return tx.DataToFile(out, metric, level);
}
long DefaultData(std::fstream& out, CTransactionData& data, long now) { return data.ToFile(out, now); }

struct State {
    std::fstream info, data, rawInfo, rawData;
    char sumDay[9] = {};
    char rawDay[9] = {};
    TFilePosition lastInfoPos = kUnknownPosition;
    TFilePosition lastRawInfoPos = kUnknownPosition;
    int32_t rawInfoSize = 0;
    int32_t rawMaxSize = static_cast<int32_t>(CEUDataFilesManager::kDefaultRawMaxSize);
    bool attemptedAggCreate = false;
    bool attemptedRawCreate = false;
    TDailyBodyEncoders encoders{DefaultRawInfo, DefaultRawData, DefaultData};
};

State& S() {
    static State state;
    return state;
}

// The data directory in a buffer of the size it needs; false when it
// cannot be had.
bool DataDir(std::string& out) {
    std::vector<char> buffer(static_cast<size_t>(CEUInfo::GetVaktDatDirLength()) + 16);
    if (CEUInfo::GetVaktDatDir(buffer.data(), static_cast<int>(buffer.size())) != 0) return false;
    out = buffer.data();
    return !out.empty();
}

std::string DayFile(const std::string& dir, const char* prefix, const char* day) {
    return dir + prefix + std::string(day, strnlen(day, 8)) + ".dat";
}

bool OpenCreating(std::fstream& stream, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) ::close(fd);
    stream.open(path, std::ios::in | std::ios::out | std::ios::binary);
    return stream.is_open();
}

void CloseIfOpen(std::fstream& stream) {
    if (stream.is_open()) stream.close();
    stream.clear();
}

void PutWord(std::fstream& io, int32_t v) { be::Write32(io, static_cast<uint32_t>(v)); }

bool GetWord(std::fstream& io, int32_t& v) {
    uint32_t w = 0;
    const bool ok = be::Read32(io, w);
    v = static_cast<int32_t>(w);
    return ok;
}

void FlushUnder(CzelMutex& mutex, std::fstream& stream) {
    ZelScopedLock lock(mutex);
    if (stream.is_open()) stream.flush();
}

// A pair this process never tried to open is left alone.
void ClosePairUnder(CzelMutex& mutex, const bool& attempted, std::fstream& info, std::fstream& data) {
    ZelScopedLock lock(mutex);
    if (!attempted) return;
    CloseIfOpen(info);
    CloseIfOpen(data);
}

// A chain link may only point forward: records are appended, so a link
// back or to itself is damage and would make the walk run for ever.
bool FollowsOn(TFilePosition next, TFilePosition at) { return next != kEndOfChain && next > at; }

bool SameDay(const char* a, const char* b) { return a != nullptr && std::strncmp(a, b, 8) == 0; }

long Fail(long code, const char* label) {
    CzelErrorManager::SetError(code, label);
    return code;
}

// A record encoder's failure passes on with the operation's name; else a
// stream left in error is a failed write.
long WriteResult(long encoderRc, bool streamFailed, const char* label) {
    if (encoderRc != 0) {
        CzelErrorManager::AddFunction(label);
        return encoderRc;
    }
    return streamFailed ? Fail(DAILY_STREAM_WRITE, label) : 0;
}

// A lookup's failure passes on with the operation's name, not finding is
// no error; else a stream failed short of the end is a failed read.
long ReadResult(long rc, const std::fstream& in, const char* label) {
    if (rc != 0 && rc != DAILY_NOT_FOUND) {
        CzelErrorManager::AddFunction(label);
        return rc;
    }
    if (rc == 0 && in.fail() && !in.eof()) return Fail(DAILY_STREAM_READ, label);
    return rc;
}

}  // namespace

CzelMutex& CEUDataFilesManager::VSyncroFile() { static CzelMutex m; return m; }
CzelMutex& CEUDataFilesManager::VSyncroDate() { static CzelMutex m; return m; }
CzelMutex& CEUDataFilesManager::VSyncroChangeDate() { static CzelMutex m; return m; }
CzelMutex& CEUDataFilesManager::VSyncroRawFile() { static CzelMutex m; return m; }
CzelMutex& CEUDataFilesManager::VSyncroRawDate() { static CzelMutex m; return m; }

TDailyBodyEncoders CEUDataFilesManager::DefaultBodyEncoders() { return {DefaultRawInfo, DefaultRawData, DefaultData}; }
void CEUDataFilesManager::SetBodyEncoders(const TDailyBodyEncoders& encoders) { S().encoders = encoders; }

long CEUDataFilesManager::GetRawMaxSize() {
    ZelScopedLock lock(VSyncroRawFile());
    return S().rawMaxSize;
}

long CEUDataFilesManager::Initialize() {
    char value[256] = {};
    // Not there (the start's defaults found no room on a full disk): the
    // default holds, and the engine starts.
    const long rc = CEUPropertyManager::GetValue(kSection, kMaxSizeKey, value, kMaxSizeDefault);
    const long limit = rc == 0 ? std::strtol(value, nullptr, 10) : kDefaultRawMaxSize;
    ZelScopedLock lock(VSyncroRawFile());
    S().rawMaxSize = static_cast<int32_t>(limit);
    return 0;
}

void CEUDataFilesManager::SetStatus() { Initialize(); }

long CEUDataFilesManager::CreateFiles(const char* day, bool aggregated, bool raw) {
    ZelScopedLock file(VSyncroFile());
    ZelScopedLock change(VSyncroChangeDate());
    return CloseAndReopenFiles(day, aggregated, raw);
}

long CEUDataFilesManager::CloseAndReopenFiles(const char* day, bool aggregated, bool raw) {
    long rc = 0;
    if (aggregated) {
        CloseIfOpen(S().info);
        CloseIfOpen(S().data);
        rc = OpenAggregatedPair(day);
    }
    if (raw) {
        CloseIfOpen(S().rawInfo);
        CloseIfOpen(S().rawData);
        rc = OpenRawPair(day);
    }
    return rc;
}

long CEUDataFilesManager::OpenAggregatedPair(const char* day) {
    static const char* label = "CEUDataFilesManager::CreateFiles()";
    State& s = S();
    std::string dir;
    if (day == nullptr || !DataDir(dir)) return Fail(DAILY_NOT_OPEN, label);
    if (!CzelPathUtil::FileExists(dir.c_str())) VAKTCreateDir(dir.c_str());
    long rc = 0;
    s.attemptedAggCreate = true;
    if (!OpenCreating(s.info, DayFile(dir, "zmrinfo", day))) rc = Fail(DAILY_NOT_OPEN, label);
    if (!OpenCreating(s.data, DayFile(dir, "zmrdata", day))) rc = Fail(DAILY_NOT_OPEN, label);
    if (rc == 0) {
        {
            ZelScopedLock date(VSyncroDate());
            std::snprintf(s.sumDay, sizeof s.sumDay, "%.8s", day);
        }
        s.lastInfoPos = kUnknownPosition;
    }
    return rc;
}

long CEUDataFilesManager::OpenRawPair(const char* day) {
    static const char* label = "CEUDataFilesManager::CreateFiles()";
    State& s = S();
    std::string dir;
    if (day == nullptr || !DataDir(dir)) return Fail(DAILY_NOT_OPEN, label);
    if (!CzelPathUtil::FileExists(dir.c_str())) VAKTCreateDir(dir.c_str());
    const std::string infoPath = DayFile(dir, "zmrrawinfo", day);
    const bool existed = CzelPathUtil::FileExists(infoPath.c_str());
    long rc = 0;
    s.attemptedRawCreate = true;
    if (OpenCreating(s.rawInfo, infoPath)) {
        s.rawInfo.seekp(0, std::ios::end);
        s.rawInfoSize = static_cast<int32_t>(s.rawInfo.tellp());
    } else {
        rc = Fail(DAILY_NOT_OPEN, label);
    }
    if (!OpenCreating(s.rawData, DayFile(dir, "zmrrawdata", day))) rc = Fail(DAILY_NOT_OPEN, label);
    if (rc == 0) {
        {
            ZelScopedLock date(VSyncroRawDate());
            std::snprintf(s.rawDay, sizeof s.rawDay, "%.8s", day);
        }
        if (!existed || s.rawInfoSize < 2) {
            ZelScopedLock rawFile(VSyncroRawFile());
            s.rawInfo.seekp(0);
            be::Write16(s.rawInfo, kRawInfoVersion);
            s.rawInfo.flush();
            s.rawInfoSize = 2;
        }
        s.lastRawInfoPos = kUnknownPosition;
    }
    return rc;
}

bool CEUDataFilesManager::CheckSumFilesOpenDate(const char* day) {
    ZelScopedLock lock(VSyncroDate());
    return SameDay(day, S().sumDay);
}

bool CEUDataFilesManager::CheckRawFilesOpenDate(const char* day) {
    ZelScopedLock lock(VSyncroRawDate());
    return SameDay(day, S().rawDay);
}

long CEUDataFilesManager::DeleteFiles(const char* day) {
    static const char* label = "CEUDataFilesManager::DeleteFiles()";
    if (CheckSumFilesOpenDate(day)) return Fail(DAILY_DAY_OPEN, label);
    std::string dir;
    if (day == nullptr || !DataDir(dir)) return Fail(DAILY_REMOVE_FAILED, label);
    if (std::remove(DayFile(dir, "zmrinfo", day).c_str()) != 0) return Fail(DAILY_REMOVE_FAILED, label);
    if (std::remove(DayFile(dir, "zmrdata", day).c_str()) != 0) return Fail(DAILY_REMOVE_FAILED, label);
    return 0;
}

bool CEUDataFilesManager::GoodFiles(const char* day) {
    std::string dir;
    if (day == nullptr || !DataDir(dir)) return false;
    for (const char* prefix : {"zmrinfo", "zmrdata"}) {
        struct stat st {};
        if (::stat(DayFile(dir, prefix, day).c_str(), &st) != 0 || st.st_size == 0) return false;
    }
    return true;
}

long CEUDataFilesManager::Lock() { return VSyncroChangeDate().Lock(); }
long CEUDataFilesManager::Unlock() { return VSyncroChangeDate().Unlock(); }

namespace {

// Each record of a chain starts with a header of words, one of which links
// to the next record: the aggregated files' headers are a reserved word and
// the link, the raw index's the link and the class's first data record, the
// raw data file's the link alone.
struct ChainShape {
    int link;    // the link word's offset in the header
    int header;  // the header's size
};
constexpr ChainShape kSummaryChain{4, 8};
constexpr ChainShape kRawIndexChain{0, 8};
constexpr ChainShape kRawDataChain{0, 4};
constexpr TFilePosition kFirstIndexEntry = 2;  // after the version word
constexpr int64_t kNoLimit = INT64_MAX;

// The link of the record at at; the stream is left at the record's body.
int32_t ReadHeader(std::fstream& in, TFilePosition at, ChainShape shape) {
    in.seekg(at);
    int32_t link = kEndOfChain;
    for (int offset = 0; offset < shape.header; offset += 4) {
        int32_t word = 0;
        GetWord(in, word);
        if (offset == shape.link) link = word;
    }
    return link;
}

// The last record of the chain from the one at start, whose records lie
// before limit (the record being appended). A link to a record that would
// not fit before it is damage: the walk stops there and leaves the stream
// failed, so the link write that follows fails and nothing is overwritten.
TFilePosition LastInChain(std::fstream& in, TFilePosition start, ChainShape shape, int64_t limit) {
    TFilePosition last = start;
    int32_t next = ReadHeader(in, last, shape);
    while (FollowsOn(next, last) && !in.eof()) {
        if (static_cast<int64_t>(next) + shape.header > limit) {
            in.setstate(std::ios::failbit);
            return next;
        }
        last = next;
        next = ReadHeader(in, last, shape);
    }
    return last;
}

// Walks the chain from the record at start, matching each record's body,
// until match answers other than DAILY_NOT_FOUND; at is the last record
// matched.
template <typename Match>
long FindInChain(std::fstream& in, TFilePosition start, ChainShape shape, TFilePosition& at, Match match) {
    at = start;
    int32_t next = ReadHeader(in, at, shape);
    long rc = match();
    while (!in.eof() && FollowsOn(next, at) && rc == DAILY_NOT_FOUND) {
        at = next;
        next = ReadHeader(in, at, shape);
        rc = match();
    }
    return rc;
}

// Appends a record at the end of the file: its header (other in the word
// that is not the link), its body by encode, and a link to it from the
// chain's last record: the end of the chain from first when that is known,
// else the record at last when that is known; the first record of a file
// links from nothing. end is the new record's position; returns the
// encoder's code.
template <typename Encode>
long AppendToChain(std::fstream& io, ChainShape shape, int32_t other, TFilePosition first, TFilePosition last,
                   TFilePosition& end, Encode encode) {
    io.seekp(0, std::ios::end);
    end = static_cast<TFilePosition>(io.tellp());
    io.clear();
    for (int offset = 0; offset < shape.header; offset += 4) PutWord(io, offset == shape.link ? kEndOfChain : other);
    const long rc = encode();
    if (IsKnown(first)) last = LastInChain(io, first, shape, end);
    if (IsKnown(last) && last != end) {
        // A link read from a damaged file may point anywhere: one whose
        // record does not lie before the new one fails the stream, and
        // nothing is overwritten.
        const int64_t at = static_cast<int64_t>(last) + shape.link;
        if (last < 0 || at + 4 > static_cast<int64_t>(end)) {
            io.setstate(std::ios::failbit);
        } else {
            io.seekp(static_cast<std::streamoff>(at));
            PutWord(io, end);
        }
    }
    return rc;
}

}  // namespace

TFilePosition CEUDataFilesManager::GetLastRecordPos(std::fstream& in, TFilePosition start) {
    return LastInChain(in, start, kSummaryChain, kNoLimit);
}

TFilePosition CEUDataFilesManager::GetLastRawRecordPos(std::fstream& in, TFilePosition start, bool indexFile) {
    if (indexFile) return LastInChain(in, start + kFirstIndexEntry, kRawIndexChain, kNoLimit);
    return LastInChain(in, start, kRawDataChain, kNoLimit);
}

long CEUDataFilesManager::Write(CExtendedTransactionInfo& record) {
    static const char* label = "CEUDataFilesManager::Write(CExtendedTransactionInfo)";
    ZelScopedLock lock(VSyncroFile());
    State& s = S();
    s.info.clear();
    if (!s.info.is_open() || record.VInfo == nullptr) return Fail(DAILY_NOT_OPEN, label);
    CTransactionRecordInfo& rec = record.VInfo->GetRecord();
    long rc = 0;
    if (IsKnown(rec.GetInfoPosition())) {
        s.info.seekp(rec.GetInfoPosition());
        rc = record.ToFile(s.info);
    } else {
        // The first append after opening finds the chain's end.
        const TFilePosition first = IsKnown(s.lastInfoPos) ? kUnknownPosition : 0;
        TFilePosition end = 0;
        rc = AppendToChain(s.info, kSummaryChain, 0, first, s.lastInfoPos, end,
                           [&] { return record.ToFile(s.info); });
        rec.SetInfoPosition(end + kSummaryChain.header);
        s.lastInfoPos = end;
    }
    return WriteResult(rc, !s.info.good(), label);
}

long CEUDataFilesManager::Read(CExtendedTransactionInfo& record) {
    static const char* label = "CEUDataFilesManager::Read()";
    ZelScopedLock lock(VSyncroFile());
    State& s = S();
    s.info.clear();
    if (!s.info.is_open() || record.VInfo == nullptr) return Fail(DAILY_NOT_OPEN, label);
    CTransactionRecordInfo& rec = record.VInfo->GetRecord();
    long rc = 0;
    if (IsKnown(rec.GetInfoPosition())) {
        s.info.seekg(rec.GetInfoPosition());
        rc = record.FromFile(s.info);
    } else {
        TFilePosition at = 0;
        rc = FindInChain(s.info, 0, kSummaryChain, at, [&] { return record.CheckFromFile(s.info); });
        if (rc == 0) {
            s.info.clear();
            s.info.seekg(at + kSummaryChain.header);
            rc = record.FromFile(s.info);
        }
    }
    return ReadResult(rc, s.info, label);
}

long CEUDataFilesManager::Update(CExtendedTransactionInfo& record) {
    static const char* label = "CEUDataFilesManager::Update()";
    ZelScopedLock lock(VSyncroFile());
    State& s = S();
    s.info.clear();
    if (!s.info.is_open() || record.VInfo == nullptr) return Fail(DAILY_NOT_OPEN, label);
    const TFilePosition at = record.VInfo->GetRecord().GetInfoPosition();
    if (!IsKnown(at)) return Fail(DAILY_POSITION_UNKNOWN, label);
    s.info.seekp(at);
    return WriteResult(record.UpdateToFile(s.info), !s.info.good(), label);
}

long CEUDataFilesManager::Write(CTransactionData& data, long now, TFilePosition previous) {
    static const char* label = "CEUDataFilesManager::Write(CTransactionData)";
    ZelScopedLock lock(VSyncroFile());
    State& s = S();
    s.data.clear();
    if (!s.data.is_open()) return Fail(DAILY_NOT_OPEN, label);
    TFilePosition end = 0;
    const long rc = AppendToChain(s.data, kSummaryChain, 0, previous, data.GetRecord().GetPosition(), end,
                                  [&] { return s.encoders.data(s.data, data, now); });
    data.GetRecord().SetPosition(end);
    return WriteResult(rc, !s.data.good(), label);
}

void CEUDataFilesManager::FlushInfo() { FlushUnder(VSyncroFile(), S().info); }
void CEUDataFilesManager::FlushData() { FlushUnder(VSyncroFile(), S().data); }
void CEUDataFilesManager::Close() { ClosePairUnder(VSyncroFile(), S().attemptedAggCreate, S().info, S().data); }

long CEUDataFilesManager::WriteRawInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric) {
    static const char* label = "CEUDataFilesManager::WriteRawInfo()";
    ZelScopedLock lock(VSyncroRawFile());
    State& s = S();
    s.rawInfo.clear();
    if (!s.rawInfo.is_open()) return Fail(DAILY_NOT_OPEN, label);
    long rc = 0;
    if (IsKnown(item.VIndexPosition)) {
        // The entry's chain words stay; its body follows them.
        s.rawInfo.seekp(item.VIndexPosition + 8);
        rc = s.encoders.rawInfo(s.rawInfo, tx, metric);
    } else {
        // The first append after opening finds the index's end.
        const TFilePosition first = IsKnown(s.lastRawInfoPos) ? kUnknownPosition : kFirstIndexEntry;
        TFilePosition end = 0;
        rc = AppendToChain(s.rawInfo, kRawIndexChain, item.VFirstDataPosition, first, s.lastRawInfoPos, end,
                           [&] { return s.encoders.rawInfo(s.rawInfo, tx, metric); });
        item.VIndexPosition = end;
        s.lastRawInfoPos = end;
    }
    const bool failed = !s.rawInfo.good();
    s.rawInfo.clear();
    s.rawInfo.seekp(0, std::ios::end);
    const std::streamoff size = s.rawInfo.tellp();
    if (size >= 0) s.rawInfoSize = static_cast<int32_t>(size);
    return WriteResult(rc, failed, label);
}

long CEUDataFilesManager::WriteRawData(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                                       TInstDataColl level, TFilePosition previous) {
    static const char* label = "CEUDataFilesManager::WriteRawData()";
    ZelScopedLock lock(VSyncroRawFile());
    State& s = S();
    s.rawData.clear();
    if (!s.rawData.is_open()) return Fail(DAILY_NOT_OPEN, label);
    s.rawData.seekp(0, std::ios::end);
    const std::streamoff size = s.rawData.tellp();
    s.rawData.clear();
    if (static_cast<int64_t>(size) + s.rawInfoSize >= s.rawMaxSize) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, "Instance data file max size has been reached");
        return Fail(DAILY_SIZE_LIMIT, label);
    }
    TFilePosition end = 0;
    const long rc = AppendToChain(s.rawData, kRawDataChain, 0, previous, item.VLastDataPosition, end,
                                  [&] { return s.encoders.rawData(s.rawData, tx, metric, level); });
    item.VLastDataPosition = end;
    return WriteResult(rc, !s.rawData.good(), label);
}

long CEUDataFilesManager::FindTxInRawInfoFile(CCompletedTxInfoItem& item, const CCompletedTransaction& tx) {
    static const char* label = "CEUDataFilesManager::FindTxInRawInfoFile()";
    ZelScopedLock lock(VSyncroRawFile());
    State& s = S();
    std::fstream& in = s.rawInfo;
    in.clear();
    if (!in.is_open()) return Fail(DAILY_NOT_OPEN, label);
    long rc = 0;
    if (IsKnown(item.VIndexPosition)) {
        const TFilePosition start = item.VIndexPosition;
        in.seekg(start + 4);
        rc = item.FromFile(in);
        item.VIndexPosition = start;
    } else {
        in.seekg(0, std::ios::end);
        if (in.tellg() <= 2) return DAILY_NOT_FOUND;
        const char* app = tx.get_VApplicationName().get_name();
        TFilePosition at = kFirstIndexEntry;
        rc = FindInChain(in, kFirstIndexEntry, kRawIndexChain, at,
                         [&] { return item.FindTxInFile(in, tx.get_VTransClassID(), app); });
        if (rc == 0) {
            // The entry is read from its first data record's word on.
            in.clear();
            in.seekg(at + 4);
            item.FromFile(in);
            item.VIndexPosition = at;
        }
    }
    return ReadResult(rc, in, label);
}

void CEUDataFilesManager::FlushRawInfo() { FlushUnder(VSyncroRawFile(), S().rawInfo); }
void CEUDataFilesManager::FlushRawData() { FlushUnder(VSyncroRawFile(), S().rawData); }
void CEUDataFilesManager::CloseRawFiles() {
    ClosePairUnder(VSyncroRawFile(), S().attemptedRawCreate, S().rawInfo, S().rawData);
}

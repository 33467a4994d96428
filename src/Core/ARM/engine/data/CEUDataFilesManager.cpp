#include "CEUDataFilesManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BigEndian.h"
#include "CCompletedTxInfoItem.h"
#include "CEUInfo.h"
#include "CEUPropertyManager.h"
#include "CExtendedTransactionInfo.h"
#include "CTransactionData.h"
#include "CTransactionInfo.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"
#include "CzelMutex.h"
#include "CzelPathUtil.h"
#include "DailyFileCodes.h"
#include "ZelScopedLock.h"
#include "vix_util.h"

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
    const long rc = CEUPropertyManager::GetValue(kSection, kMaxSizeKey, value, kMaxSizeDefault);
    long limit = kDefaultRawMaxSize;
    if (rc == 0) {
        limit = std::strtol(value, nullptr, 10);
    } else {
        CEUPropertyManager::SetValue(kSection, kMaxSizeKey, kMaxSizeDefault);
    }
    ZelScopedLock lock(VSyncroRawFile());
    S().rawMaxSize = static_cast<int32_t>(limit);
    return rc;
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

TFilePosition CEUDataFilesManager::GetLastRecordPos(std::fstream& in, TFilePosition start) {
    TFilePosition last = start;
    int32_t reserved = 0, next = kEndOfChain;
    in.seekg(start);
    GetWord(in, reserved);
    GetWord(in, next);
    while (FollowsOn(next, last) && !in.eof()) {
        in.seekg(next);
        last = next;
        GetWord(in, reserved);
        GetWord(in, next);
    }
    return last;
}

TFilePosition CEUDataFilesManager::GetLastRawRecordPos(std::fstream& in, TFilePosition start, bool indexFile) {
    int32_t next = kEndOfChain;
    in.seekg(indexFile ? start + 2 : start);
    GetWord(in, next);
    if (indexFile && next == kEndOfChain) return 2;
    TFilePosition last = indexFile ? start + 2 : start;
    while (FollowsOn(next, last) && !in.eof()) {
        in.seekg(next);
        last = next;
        GetWord(in, next);
    }
    return last;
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
        s.info.seekp(0, std::ios::end);
        const TFilePosition end = static_cast<TFilePosition>(s.info.tellp());
        s.info.clear();
        PutWord(s.info, 0);
        PutWord(s.info, kEndOfChain);
        rc = record.ToFile(s.info);
        rec.SetInfoPosition(end + 8);
        if (end != 0) {
            if (!IsKnown(s.lastInfoPos)) s.lastInfoPos = GetLastRecordPos(s.info, 0);
            s.info.seekp(s.lastInfoPos);
            PutWord(s.info, 0);
            PutWord(s.info, end);
        }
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
        TFilePosition current = 0;
        int32_t reserved = 0, next = kEndOfChain;
        s.info.seekg(0);
        GetWord(s.info, reserved);
        GetWord(s.info, next);
        rc = record.CheckFromFile(s.info);
        while (!s.info.eof() && FollowsOn(next, current) && rc == DAILY_NOT_FOUND) {
            s.info.seekg(next);
            current = next;
            GetWord(s.info, reserved);
            GetWord(s.info, next);
            rc = record.CheckFromFile(s.info);
        }
        if (rc == 0) {
            s.info.clear();
            s.info.seekg(current + 8);
            rc = record.FromFile(s.info);
        }
    }
    if (rc != 0 && rc != DAILY_NOT_FOUND) {
        CzelErrorManager::AddFunction(label);
        return rc;
    }
    if (rc == 0 && s.info.fail() && !s.info.eof()) return Fail(DAILY_STREAM_READ, label);
    return rc;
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
    s.data.seekp(0, std::ios::end);
    const TFilePosition end = static_cast<TFilePosition>(s.data.tellp());
    s.data.clear();
    PutWord(s.data, 0);
    PutWord(s.data, kEndOfChain);
    const long rc = s.encoders.data(s.data, data, now);
    TFilePosition last = data.GetRecord().GetPosition();
    if (IsKnown(last) || IsKnown(previous)) {
        if (IsKnown(previous)) last = GetLastRecordPos(s.data, previous);
        s.data.seekp(last);
        PutWord(s.data, 0);
        PutWord(s.data, end);
    }
    data.GetRecord().SetPosition(end);
    return WriteResult(rc, !s.data.good(), label);
}

void CEUDataFilesManager::FlushInfo() {
    ZelScopedLock lock(VSyncroFile());
    if (S().info.is_open()) S().info.flush();
}

void CEUDataFilesManager::FlushData() {
    ZelScopedLock lock(VSyncroFile());
    if (S().data.is_open()) S().data.flush();
}

void CEUDataFilesManager::Close() {
    ZelScopedLock lock(VSyncroFile());
    if (!S().attemptedAggCreate) return;
    CloseIfOpen(S().info);
    CloseIfOpen(S().data);
}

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
        s.rawInfo.seekp(0, std::ios::end);
        s.rawInfo.clear();
        PutWord(s.rawInfo, kEndOfChain);
        PutWord(s.rawInfo, item.VFirstDataPosition);
        rc = s.encoders.rawInfo(s.rawInfo, tx, metric);
        item.VIndexPosition = s.rawInfoSize;
        if (s.rawInfoSize > 2) {
            if (!IsKnown(s.lastRawInfoPos)) s.lastRawInfoPos = GetLastRawRecordPos(s.rawInfo, 0, true);
            s.rawInfo.seekp(s.lastRawInfoPos);
            PutWord(s.rawInfo, s.rawInfoSize);
        }
        s.lastRawInfoPos = s.rawInfoSize;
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
    const TFilePosition end = static_cast<TFilePosition>(s.rawData.tellp());
    s.rawData.clear();
    if (static_cast<int64_t>(end) + s.rawInfoSize >= s.rawMaxSize) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, "Instance data file max size has been reached");
        return Fail(DAILY_SIZE_LIMIT, label);
    }
    PutWord(s.rawData, kEndOfChain);
    const long rc = s.encoders.rawData(s.rawData, tx, metric, level);
    TFilePosition last = item.VLastDataPosition;
    if (IsKnown(last) || IsKnown(previous)) {
        if (IsKnown(previous)) last = GetLastRawRecordPos(s.rawData, previous, false);
        s.rawData.seekp(last);
        PutWord(s.rawData, end);
    }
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
        in.seekg(0);
        uint16_t version = 0;
        be::Read16(in, version);
        TFilePosition current = 2;
        int32_t next = kEndOfChain, first = 0;
        GetWord(in, next);
        GetWord(in, first);
        const char* app = tx.get_VApplicationName().get_name();
        rc = item.FindTxInFile(in, tx.get_VTransClassID(), app);
        while (!in.eof() && FollowsOn(next, current) && rc == DAILY_NOT_FOUND) {
            in.seekg(next);
            current = next;
            GetWord(in, next);
            GetWord(in, first);
            rc = item.FindTxInFile(in, tx.get_VTransClassID(), app);
        }
        if (rc == 0) {
            in.clear();
            in.seekg(current + 4);
            item.FromFile(in);
            item.VIndexPosition = current;
        }
    }
    if (rc != 0 && rc != DAILY_NOT_FOUND) {
        CzelErrorManager::AddFunction(label);
        return rc;
    }
    if (rc == 0 && in.fail() && !in.eof()) return Fail(DAILY_STREAM_READ, label);
    return rc;
}

void CEUDataFilesManager::FlushRawInfo() {
    ZelScopedLock lock(VSyncroRawFile());
    if (S().rawInfo.is_open()) S().rawInfo.flush();
}

void CEUDataFilesManager::FlushRawData() {
    ZelScopedLock lock(VSyncroRawFile());
    if (S().rawData.is_open()) S().rawData.flush();
}

void CEUDataFilesManager::CloseRawFiles() {
    ZelScopedLock lock(VSyncroRawFile());
    if (!S().attemptedRawCreate) return;
    CloseIfOpen(S().rawInfo);
    CloseIfOpen(S().rawData);
}

/*
 * Keeps the engine's settings in one process-wide object, reached through S(), and builds
 * directory paths from them. The root directory is stored with a closing slash, and the path
 * getters append fixed names to it and copy the result into the caller's buffer. The correlator
 * suffix has its own lock; the other settings have none and must be set before other threads read
 * them. Two date functions work on texts of the form YYYYMMDD.
 */
#include "engine/settings/CEUInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/classlib/Utility/CUUID.h"
#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/vakttime/VaktTime.h"

namespace {

constexpr int kUTF8 = 106;
const char kEngineDir[] = "Zmr";
const char kVusDir[] = "vus/";
const char kDatDir[] = ".Dat";
const char kPropertyFile[] = "vakt_ep.cfg";

// The null pointers mean "not set". Settings owns the objects behind them, so a setter that
// replaces one also destroys the old one.
struct Settings {
    std::unique_ptr<std::string> qdfDir;
    std::unique_ptr<std::string> endPoint;
    unsigned short port = 0;
    std::unique_ptr<CUUID> serverUUID;
    std::unique_ptr<CUUID> agentUUID;
    long edgeListCacheSize = 0, edgeListCacheRemoveCount = 0;
    long transClassCacheSize = 0, transClassCacheRemoveCount = 0;
    long policyCacheSize = 0, policyCacheRemoveCount = 0;
    long aggregatorsSize = 0, aggregatorsRemoveCount = 0;
    long instanceSequenceCacheSize = 0, instanceSequenceRemoveCount = 0;
    long maxStartedQueueSize = 0, maxStartedQueueRemoveCount = 0;
    std::mutex suffixLock;
    std::vector<char> suffix;
    bool persistAgg = true;
    bool persistInst = true;
    long saveTransStringsLevel = 0;
    int uploadStaggerInterval = 0;
};

// The object is built on the first call, which the language makes thread-safe, so it is also
// usable from initializers of other static objects.
Settings& S() {
    static Settings settings;
    return settings;
}

// Gives an empty text while no root is set, so paths built from it become relative. The reference
// is valid until the next SetQdfDir.
const std::string& Root() {
    static const std::string empty;
    return S().qdfDir ? *S().qdfDir : empty;
}

// The size must cover the terminating zero: the 7 characters of "/opt/v/" need 8 bytes. On failure
// the buffer is left untouched.
long CopyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size < static_cast<long>(text.size()) + 1) return CEUINFO_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

// Ensures the closing slash the path getters rely on: "/opt/v" becomes "/opt/v/" and an empty text
// becomes "/". Null clears the setting.
void CEUInfo::SetQdfDir(const char* dir) {
    S().qdfDir.reset();
    if (!dir) return;
    auto root = std::make_unique<std::string>(dir);
    if (root->empty() || root->back() != '/') root->push_back('/');
    S().qdfDir = std::move(root);
}

long CEUInfo::GetQdfDir(char* buffer, int size) { return CopyOut(Root(), buffer, size); }

unsigned short CEUInfo::GetQdfDirLength() { return static_cast<unsigned short>(Root().size()); }

void CEUInfo::SetEndPoint(const char* host) {
    S().endPoint.reset(host ? new std::string(host) : nullptr);
}

long CEUInfo::GetEndPoint(char* buffer, int size) {
    return CopyOut(S().endPoint ? *S().endPoint : std::string(), buffer, size);
}

unsigned short CEUInfo::GetEndPointLength() {
    return static_cast<unsigned short>(S().endPoint ? S().endPoint->size() : 0);
}

long CEUInfo::GetEndPointUTF8(char* buffer, int size) {
    // The host passes through this array, so one longer than 255 bytes fails as too small whatever
    // the size of the caller's buffer.
    char host[256];
    long rc = GetEndPoint(host, sizeof host);
    if (rc != 0) return rc;
    if (!buffer || size <= 0) return CEUINFO_BUFFER_TOO_SMALL;
    CzelStringUtil::StringNCopy(kUTF8, buffer, static_cast<unsigned long>(size), kUTF8, host);
    return 0;
}

void CEUInfo::SetMonitoringEnginePort(unsigned short port) { S().port = port; }
unsigned short CEUInfo::GetMonitoringEnginePort() { return S().port; }

// Replacing the UUID destroys the previous object, so a pointer obtained earlier from the getter
// is no longer valid. The getter returns null before the first set, and its caller must not delete
// the object. The agent UUID below follows the same rules.
void CEUInfo::SetManagementServerUUID(const char* text) {
    S().serverUUID = std::make_unique<CUUID>(text);
}
CUUID* CEUInfo::GetManagementServerUUID() { return S().serverUUID.get(); }

void CEUInfo::SetManagementAgentUUID(const char* text) {
    S().agentUUID = std::make_unique<CUUID>(text);
}
CUUID* CEUInfo::GetManagementAgentUUID() { return S().agentUUID.get(); }

long CEUInfo::GetEngineDir(char* buffer, int size) {
    // 3 is the length of kEngineDir and 2 covers the slash and the terminating zero. Changing the
    // name means changing the sums here and in the two .Dat functions.
    if (size < static_cast<long>(Root().size()) + 3 + 2) return CEUINFO_BUFFER_TOO_SMALL;
    return CopyOut(Root() + kEngineDir + "/", buffer, size);
}

// Builds the engine directory in the caller's buffer and then appends to it. For "/opt/v/Zmr/", 11
// characters, the second test asks for 11 + 4 + 1 = 16 bytes. If that test fails, the buffer
// already holds the engine directory.
long CEUInfo::GetVUSDir(char* buffer, int size) {
    long rc = GetEngineDir(buffer, size);
    if (rc != 0) return rc;
    if (size < static_cast<long>(std::strlen(buffer)) + 4 + 1) return CEUINFO_BUFFER_TOO_SMALL;
    std::strcat(buffer, kVusDir);
    return 0;
}

long CEUInfo::GetVaktDatDir(char* buffer, int size) {
    if (size < static_cast<long>(Root().size()) + 3 + 4 + 3) return CEUINFO_BUFFER_TOO_SMALL;
    return CopyOut(Root() + kEngineDir + "/" + kDatDir + "/", buffer, size);
}

// Counts the terminating zero, unlike GetQdfDirLength, so the result is the buffer size
// GetVaktDatDir needs: 7 + 10 = 17 for the root "/opt/v/". It is 0 while no root is set.
short CEUInfo::GetVaktDatDirLength() {
    if (!S().qdfDir) return 0;
    return static_cast<short>(Root().size() + 3 + 1 + 4 + 1 + 1);
}

const char* CEUInfo::GetPropertyFileName() { return kPropertyFile; }

// Defines the getter and setter declared in the class for one tunable. Values are stored as given,
// without a range check.
#define CEUINFO_TUNABLE(Name, member)                      \
    long CEUInfo::Get##Name() { return S().member; }       \
    void CEUInfo::Set##Name(long v) { S().member = v; }

CEUINFO_TUNABLE(EdgeListCacheSize, edgeListCacheSize)
CEUINFO_TUNABLE(EdgeListCacheRemoveCount, edgeListCacheRemoveCount)
CEUINFO_TUNABLE(TransClassCacheSize, transClassCacheSize)
CEUINFO_TUNABLE(TransClassCacheRemoveCount, transClassCacheRemoveCount)
CEUINFO_TUNABLE(PolicyCacheSize, policyCacheSize)
CEUINFO_TUNABLE(PolicyCacheRemoveCount, policyCacheRemoveCount)
CEUINFO_TUNABLE(AggregatorsSize, aggregatorsSize)
CEUINFO_TUNABLE(AggregatorsRemoveCount, aggregatorsRemoveCount)
CEUINFO_TUNABLE(InstanceSequenceCacheSize, instanceSequenceCacheSize)
CEUINFO_TUNABLE(InstanceSequenceRemoveCount, instanceSequenceRemoveCount)
CEUINFO_TUNABLE(MaxStartedQueueSize, maxStartedQueueSize)
CEUINFO_TUNABLE(MaxStartedQueueRemoveCount, maxStartedQueueRemoveCount)
#undef CEUINFO_TUNABLE

void CEUInfo::setPersistAgg(bool on) { S().persistAgg = on; }
bool CEUInfo::getPersistAgg() { return S().persistAgg; }
void CEUInfo::setPersistInst(bool on) { S().persistInst = on; }
bool CEUInfo::getPersistInst() { return S().persistInst; }
void CEUInfo::setSaveTransStringsLevel(long level) { S().saveTransStringsLevel = level; }
long CEUInfo::getSaveTransStringsLevel() { return S().saveTransStringsLevel; }
void CEUInfo::setUploadStaggerInterval(int minutes) { S().uploadStaggerInterval = minutes; }
int CEUInfo::getUploadStaggerInterval() { return S().uploadStaggerInterval; }

// Stores raw bytes with their length, so the suffix may contain zeros. Null bytes or a length of 0
// or less remove it.
void CEUInfo::setCorrelatorSuffix(const char* bytes, int length) {
    std::lock_guard<std::mutex> lock(S().suffixLock);
    S().suffix.clear();
    if (bytes && length > 0) S().suffix.assign(bytes, bytes + length);
}

int CEUInfo::getCorrelatorSuffixLen() {
    std::lock_guard<std::mutex> lock(S().suffixLock);
    return static_cast<int>(S().suffix.size());
}

// Copies what fits and reports the full stored length, without adding a terminating zero. With 12
// bytes stored and a size of 8, 8 are copied and length becomes 12, which tells the caller the
// copy was cut. If either pointer is null, nothing is written.
char* CEUInfo::getCorrelatorSuffix(char* buffer, int size, int* length) {
    if (!buffer || !length) return buffer;
    std::lock_guard<std::mutex> lock(S().suffixLock);
    const int stored = static_cast<int>(S().suffix.size());
    const int n = std::max(0, std::min(stored, size));
    if (n > 0) std::memcpy(buffer, S().suffix.data(), static_cast<size_t>(n));
    *length = stored;
    return buffer;
}

// The lock is released before the answer is used, so the suffix may have changed by the next call.
bool CEUInfo::haveCorrelatorSuffix() { return getCorrelatorSuffixLen() > 0; }

// A time of -1 stands for now. The remainders keep the fields to 4, 2 and 2 digits, which with the
// terminating zero exactly fill the 9 bytes.
void CEUInfo::GetTodayString(char (&out)[9], long time) {
    long t = time;
    if (t == -1) t = vakt_time(nullptr);
    struct tm local = CzelTimeUtil::TSlocaltime(&t);
    const unsigned year = static_cast<unsigned>(local.tm_year + 1900) % 10000u;
    const unsigned month = static_cast<unsigned>(local.tm_mon + 1) % 100u;
    const unsigned mday = static_cast<unsigned>(local.tm_mday) % 100u;
    std::snprintf(out, sizeof out, "%04u%02u%02u", year, month, mday);
}

int CEUInfo::GetDays(const char* later, const char* earlier) {
    auto midnight = [](const char* text) {
        struct tm t {};
        char part[5] = {};
        std::memcpy(part, text, 4);
        t.tm_year = std::atoi(part) - 1900;
        // Clears the last two digits of the year; otherwise month "03" after "2025" would read as
        // "0325". The day overwrites the month's two characters, so it needs no clearing.
        std::memset(part, 0, sizeof part);
        std::memcpy(part, text + 4, 2);
        t.tm_mon = std::atoi(part) - 1;
        std::memcpy(part, text + 6, 2);
        t.tm_mday = std::atoi(part);
        // Both dates get the same setting, because a difference of only 23 hours would lose a day
        // in the division by 86400.
        t.tm_isdst = 0;
        return CzelTimeUtil::TSmktime(t);
    };
    // A missing or short text gives 0, the same as two equal dates. The result is negative when
    // the first date is the earlier one.
    if (!later || !earlier || std::strlen(later) < 8 || std::strlen(earlier) < 8) return 0;
    return static_cast<int>((midnight(later) - midnight(earlier)) / 86400);
}

// Helpers for tests of the hourly data tree and the aggregation: a private
// engine root, a clock set to a chosen UTC time, completed transactions with
// hand-made correlators, and a notifier that records uploads and events.
#ifndef DATA_TREE_TEST_SUPPORT_H
#define DATA_TREE_TEST_SUPPORT_H

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/events/CEventNotifier.h"
#include "engine/model/CRawTransaction.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/events/EventNotifierAccess.h"
#include "arm.h"

namespace datatree {

// A private root; the data directory is <root>/Zmr/.Dat/.
class TestRoot {
public:
    TestRoot() {
        char tmpl[] = "/tmp/datatree-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::mkdir((root_ + "/wvd").c_str(), 0750);
        CEUInfo::SetQdfDir(root_.c_str());
        char dat[1024];
        CEUInfo::GetVaktDatDir(dat, sizeof dat);
        dat_ = dat;
        Mkdirs(dat_);
    }
    ~TestRoot() {
        CEUInfo::SetQdfDir(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        (void)!std::system(cmd.c_str());
    }
    // The data directory, ending with "/".
    const std::string& Dat() const { return dat_; }
    const std::string& Root() const { return root_; }

    static void Mkdirs(const std::string& path) {
        for (size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0750);
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    std::string root_;
    std::string dat_;
};

// Seconds since 1970 of a UTC date and time.
inline long Utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long>(timegm(&t));
}

// Moves the system's clock to the given time for the object's lifetime.
class ClockAt {
public:
    explicit ClockAt(long when) { Set(when); }
    ~ClockAt() { CzelTimeUtil::SetClockOffset(0); }
    void Set(long when) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        CzelTimeUtil::SetClockOffset(when - static_cast<long>(now.tv_sec));
    }
};

inline CUUID Host(unsigned char tag) {
    unsigned char b[CUUID::kSize] = {};
    b[0] = 0xB0;
    b[15] = tag;
    return CUUID(b);
}

struct Tx {
    uint64_t ms = 100;
    int32_t status = 0;
    int32_t policyID = 7;
    int32_t classID = 5;      // own transaction class
    unsigned char host = 1;   // own and origin host
    bool parent = false;      // a sub-transaction of class 9 on host 2
    unsigned char flags = 0;  // correlator flags (0x80 traced)
    bool realtime = false;
    int32_t startHandle = 1;
};

inline std::unique_ptr<CCompletedTransaction> Completed(const Tx& t) {
    CArmCorrelator c;
    c.set_VHostUUID(Host(t.host));
    c.set_VOriginHostUUID(Host(t.host));
    c.set_VPolicyID(t.policyID);
    c.set_VTransactionClassID(t.classID);
    c.set_VOriginTransactionClassID(t.parent ? 9 : t.classID);
    c.set_VFlags(t.flags);
    c.setRealtimeSendCorrelator(t.realtime);
    CArmCorrelator p;
    p.set_VHostUUID(Host(2));
    p.set_VTransactionClassID(9);
    const CzelTimestamp response(static_cast<uint32_t>(t.ms / 1000), static_cast<uint32_t>(t.ms % 1000) * 1000000u);
    arm_user_data101_t meta{};
    arm_user_data1_t user{};
    CRawTransaction raw(ARM_TRANSACTIONREPORT, 1, meta, t.startHandle, response, t.status, CzelTimestamp(2000000, 0),
                        user, 0, &c, t.parent ? &p : nullptr);
    return std::make_unique<CCompletedTransaction>(raw);
}

// Records the events producers send; installed as the engine's notifier.
class UploadRecorder : public CEventNotifier {
public:
    struct Upload {
        std::string requestID;
        std::string dir;
    };
    UploadRecorder() { SetEventNotifier(this); }
    ~UploadRecorder() { SetEventNotifier(nullptr); }

    bool notifyPerformanceViolation(CCompletedTransaction*) override { return true; }
    bool notifyResultCodeViolation(CCompletedTransaction*) override { return true; }
    bool notifyPerformanceViolationRecovery(CCompletedTransaction*) override { return true; }
    bool notifyResultCodeViolationRecovery(CCompletedTransaction*) override { return true; }
    bool notifyDataRollupFileNotFound(uint32_t) override { return true; }
    bool notifyDataUpload(const char* requestID, const char* dir) override {
        std::lock_guard<std::mutex> g(mutex);
        uploads.push_back({requestID, dir});
        return answer;
    }
    bool notifyNewEdge(CCompletedTransaction* record) override {
        std::lock_guard<std::mutex> g(mutex);
        newEdges.push_back(record->get_VCorrelator() != nullptr ? record->get_VCorrelator()->get_VPolicyID() : 0);
        return true;
    }
    bool notifyShutdown(int) override { return true; }
    bool notifyStartedUp() override { return true; }
    bool notifyTransactionStarted(CCompletedTransaction*) override { return true; }
    bool notifyTransactionCompleted(CCompletedTransaction* record) override {
        std::lock_guard<std::mutex> g(mutex);
        completedStatuses.push_back(record->get_VStatus());
        return true;
    }

    std::mutex mutex;
    bool answer = true;
    std::vector<Upload> uploads;
    std::vector<int32_t> newEdges;
    std::vector<int32_t> completedStatuses;
};

// Big-endian record bytes built by hand.
struct Bytes {
    std::string s;
    Bytes& u8(unsigned v) {
        s += static_cast<char>(v);
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Bytes& text(const std::string& t) {
        u16(static_cast<unsigned>(t.size()));
        s += t;
        return *this;
    }
    Bytes& uuid(unsigned char hostTag, uint32_t policy, uint32_t cls) {
        u8(24).u8(0xB0);
        for (int i = 1; i < 15; ++i) u8(0);
        return u8(hostTag).u32(policy).u32(cls);
    }
};

// A record as the engine writes it, from the fields that vary in the tests.
struct Record {
    uint16_t version = 3;
    // An edge of this host, policy and class (the parent is the none value).
    unsigned char host = 1;
    uint32_t policy = 7, cls = 5;
    std::string app, trans, detail, user;
    uint32_t minimum = 250, maximum = 250, average = 250, total = 1, bad = 0, aborted = 0, violations = 0;
    uint32_t hour = 0;
    uint8_t partial = 0;
    uint32_t metrics = 6;
    std::string Build() const {
        Bytes b;
        b.u16(version).uuid(host, policy, cls).u8(0).uuid(host, policy, cls).u32(policy);
        b.text(app).text(trans).text(detail).text(user);
        b.u32(0).u32(minimum).u32(maximum).u32(average).u32(total).u32(bad).u32(aborted).u32(violations);
        b.u32(hour).u32(60).u8(partial).u32(metrics);
        for (uint32_t i = 0; i < metrics; ++i) b.u8(0).u32(0).u32(0).u32(0);
        return b.s;
    }
};

}  // namespace datatree

#endif

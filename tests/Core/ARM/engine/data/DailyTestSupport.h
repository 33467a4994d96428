// A private engine root per test, a clock moved to a chosen local day, a
// completed transaction a test can shape, body encoders that write small
// known bodies, and big-endian byte builders for the expected files.
#ifndef DAILY_TEST_SUPPORT_H
#define DAILY_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "util/vakttime/CzelTimeUtil.h"

// The constructor builds the directory tree and points CEUInfo at it; the destructor undoes the
// process-wide state a test may have changed. Open files, body encoders and the clock offset are
// reached through static calls, so without this one test's settings would carry over into the
// next.
class DailyTestRoot {
public:
    DailyTestRoot() {
        // With the local zone fixed to UTC, the UTC noon that SetDay computes falls on the same
        // local day on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
        char tmpl[] = "/tmp/daily-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::mkdir((root_ + "/wvd").c_str(), 0750);
        ::mkdir((root_ + "/Zmr").c_str(), 0750);
        ::mkdir((root_ + "/Zmr/.Dat").c_str(), 0750);
        CEUInfo::SetQdfDir(root_.c_str());
    }
    ~DailyTestRoot() {
        // The files are closed before the tree is removed, so that no stream of the manager still
        // points into a deleted directory.
        CEUDataFilesManager::Close();
        CEUDataFilesManager::CloseRawFiles();
        CEUDataFilesManager::SetBodyEncoders(CEUDataFilesManager::DefaultBodyEncoders());
        CzelTimeUtil::SetClockOffset(0);
        CEUInfo::SetQdfDir(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        (void)!std::system(cmd.c_str());
    }
    std::string Dat(const std::string& name) const { return root_ + "/Zmr/.Dat/" + name; }
    const std::string& Root() const { return root_; }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The clock moved to 12:00 UTC of the day; returns that time.
    static long SetDay(int year, int month, int day) {
        // struct tm counts years from 1900 and months from 0, so 12 March 2026 becomes 126, 2, 12.
        // Only the difference to the real clock is set, so time runs on from noon, with twelve
        // hours to spare before midnight.
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        const long target = static_cast<long>(timegm(&t));
        CzelTimeUtil::SetClockOffset(target - static_cast<long>(std::time(nullptr)));
        return target;
    }

private:
    std::string root_;
};

// Big-endian bytes built by hand.
class Bytes {
public:
    // The high byte goes first: u16(51) gives 00 33. The wider writers go through this one, so
    // i32(-1) ends up as four FF bytes.
    Bytes& u16(uint16_t v) { s_ += char(v >> 8); s_ += char(v); return *this; }
    Bytes& u32(uint32_t v) { u16(uint16_t(v >> 16)); return u16(uint16_t(v)); }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& u8(uint8_t v) { s_ += char(v); return *this; }
    // A 16-bit length precedes the characters and no terminator follows: text("shop") takes 2 + 4
    // = 6 bytes.
    Bytes& text(const std::string& t) { u16(uint16_t(t.size())); s_ += t; return *this; }
    Bytes& raw(const std::string& t) { s_ += t; return *this; }
    const std::string& str() const { return s_; }
    size_t size() const { return s_.size(); }

private:
    std::string s_;
};

class TestTransaction : public CCompletedTransaction {
public:
    TestTransaction(int32_t classID, const char* application, const char* name = "buy") {
        VTransClassID = classID;
        set_VApplicationName(TArmName(application));
        set_VTransactionName(TArmName(name));
    }
};

// Index body: class identifier and application name, as the lookup reads
// them; data body: the class identifier.
inline long TestRawInfo(std::fstream& out, const CCompletedTransaction& tx, bool) {
    // For "shop" this body is 4 + 6 = 10 bytes; with two four-byte header fields an index entry
    // takes 18.
    be::Write32(out, static_cast<uint32_t>(tx.get_VTransClassID()));
    be::WriteText(out, tx.get_VApplicationName().get_name());
    return 0;
}
// With the four-byte link in front, a raw data record takes 8 bytes.
inline long TestRawData(std::fstream& out, const CCompletedTransaction& tx, bool, TInstDataColl) {
    be::Write32(out, static_cast<uint32_t>(tx.get_VTransClassID()));
    return 0;
}
inline long TestData(std::fstream& out, CTransactionData&, long) {
    be::Write32(out, 0xDA7ADA7Au);
    return 0;
}
inline void UseTestEncoders() { CEUDataFilesManager::SetBodyEncoders({TestRawInfo, TestRawData, TestData}); }

#endif

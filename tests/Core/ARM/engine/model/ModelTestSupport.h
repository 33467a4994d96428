// A registry of ARM 2.0 classes for the record tests, and a builder of
// big-endian byte fixtures.
#ifndef MODEL_TEST_SUPPORT_H
#define MODEL_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/model/CArmRegistryLookup.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "util/log/VAKTLog.h"

// Construction installs the object as the process-wide lookup and destruction removes it, so code
// that asks CArmRegistryLookup gets its answers from here only while the fake lives. Tests fill
// the classes map directly, keyed by class ID.
class FakeRegistry : public CArmRegistryLookup {
public:
    struct Class {
        CUUID uuid;
        std::string application, user, name, detail;
        // When false, GetTransactionInstanceData still fills the transaction name and the detail
        // but returns ARM_APPLICATION_NOT_REGISTERED and leaves application and user as the caller
        // had them.
        bool applicationKnown = true;
        arm_user_data101_t meta{};
    };

    FakeRegistry() { CArmRegistryLookup::Set(this); }
    ~FakeRegistry() override { CArmRegistryLookup::Set(nullptr); }

    long GetTransactionUUID(int32_t id, CUUID& uuid) override {
        auto it = classes.find(id);
        if (it == classes.end()) return ARM_CLASS_NOT_REGISTERED;
        uuid = it->second.uuid;
        return 0;
    }
    long GetTransactionInstanceData(int32_t id, TArmName& application, TArmName& user, TArmName& transaction,
                                    std::string* detail) override {
        auto it = classes.find(id);
        if (it == classes.end()) return ARM_CLASS_NOT_REGISTERED;
        transaction = it->second.name.c_str();
        // The detail is optional, so a null pointer skips it.
        if (detail) *detail = it->second.detail;
        if (!it->second.applicationKnown) return ARM_APPLICATION_NOT_REGISTERED;
        application = it->second.application.c_str();
        user = it->second.user.c_str();
        return 0;
    }
    long GetTransactionClassMetaData(int32_t id, arm_user_data101_t& meta) override {
        auto it = classes.find(id);
        if (it == classes.end()) return ARM_APPLICATION_NOT_REGISTERED;
        meta = it->second.meta;
        return 0;
    }

    std::map<int32_t, Class> classes;
};

// BeBytes written the way the engine's files hold them: most significant first.
struct BeBytes {
    std::vector<unsigned char> v;
    // The writers return the object so that calls can be chained, and the cast keeps only the low
    // 8 bits.
    BeBytes& u8(unsigned x) { v.push_back(static_cast<unsigned char>(x)); return *this; }
    // The high byte goes first, and u8 drops the excess bits: u16(0x1234) appends 12 34.
    BeBytes& u16(unsigned x) { return u8(x >> 8).u8(x); }
    BeBytes& u32(uint32_t x) { return u16(x >> 16).u16(x & 0xFFFF); }
    BeBytes& raw(const void* p, size_t n) {
        auto b = static_cast<const unsigned char*>(p);
        v.insert(v.end(), b, b + n);
        return *this;
    }
    // The text follows a two-byte length and has no NUL: "ab" becomes 00 02 61 62.
    BeBytes& text(const std::string& s) { return u16(static_cast<unsigned>(s.size())).raw(s.data(), s.size()); }
    BeBytes& zeros(size_t n) { v.insert(v.end(), n, 0); return *this; }
    // A transaction UUID: length byte 24, host, policy, class.
    BeBytes& uuid(const CUUID& host, int32_t policy, int32_t cls) {
        // The length byte counts what follows it, 16 + 4 + 4 = 24, so the whole field takes 25
        // bytes.
        return u8(24).raw(host.GetBytes(), 16).u32(static_cast<uint32_t>(policy)).u32(static_cast<uint32_t>(cls));
    }
};

// Every message of every component and level into a private log file.
class LogCapture {
public:
    LogCapture() {
        // The thread library is brought up before logging starts.
        CzelThreadLibrary::EnsureInitialized();
        char tmpl[] = "/tmp/modellog-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/engine.log";
        VAKTLogInit(path_.c_str(), 5000000, VAKT_LOG_MAX, VAKT_COMP_ALL);
    }
    // The log is closed before its file is removed, and the file goes before the directory because
    // rmdir only removes an empty one.
    ~LogCapture() {
        VAKTLogDeinit();
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The file is read afresh on each call, so a test can look again after causing more messages.
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string dir_, path_;
};

// Copies the whole length of the string, embedded NULs included.
inline std::vector<unsigned char> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

#endif

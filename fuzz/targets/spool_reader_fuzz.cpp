// A spool file as any process may write it through its descriptor: the
// reader takes only whole, checked records of the file's owner and cuts the
// file at its first damage. The first input byte picks how the rest is
// used: as a whole file, or as payloads the writer frames, measurements and
// contexts (then every one of the owner's is read back, each as its kind,
// and none of another uid's).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/classlib/IPC/ArmSpoolFile.h"

namespace {

constexpr uint32_t kOwner = 1000;
constexpr uint32_t kPayload = 40;
constexpr uint32_t kContext = 24;

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t rest = size - 1;
    if ((data[0] & 1) == 0) {
        const armspool::TParsed parsed = armspool::Parse(bytes, rest, kOwner, kPayload, kContext);
        Check(!parsed.foreign || (parsed.records.empty() && parsed.contexts.empty()));
        Check(parsed.header || (parsed.records.empty() && parsed.contexts.empty()));
        for (const char* p : parsed.records) Check(p >= bytes && p + kPayload <= bytes + rest);
        for (const char* p : parsed.contexts) Check(p >= bytes && p + kContext <= bytes + rest);
        return 0;
    }
    // Framed by the writer: payloads of kPayload bytes, every third of
    // another uid, every fifth a context of its first kContext bytes, then a
    // tail of the input's last bytes as a torn record.
    std::string file = armspool::Header(kOwner, 42);
    size_t mine = 0;
    size_t contexts = 0;
    size_t at = 0;
    for (size_t i = 0; at + kPayload <= rest; ++i, at += kPayload) {
        const bool foreign = i % 3 == 2;
        const uint32_t uid = foreign ? kOwner + 1 : kOwner;
        if (i % 5 == 4) {
            file += armspool::Context(uid, bytes + at, kContext);
            if (!foreign) ++contexts;
        } else {
            file += armspool::Record(uid, bytes + at, kPayload);
            if (!foreign) ++mine;
        }
    }
    file.append(bytes + at, rest - at);
    const armspool::TParsed parsed = armspool::Parse(file.data(), file.size(), kOwner, kPayload, kContext);
    Check(parsed.header && !parsed.foreign && parsed.pid == 42);
    Check(parsed.records.size() == mine && parsed.contexts.size() == contexts);
    size_t seen = 0;
    size_t seenContexts = 0;
    at = 0;
    for (size_t i = 0; at + kPayload <= rest; ++i, at += kPayload) {
        if (i % 3 == 2) continue;
        if (i % 5 == 4) {
            Check(std::memcmp(parsed.contexts[seenContexts++], bytes + at, kContext) == 0);
        } else {
            Check(std::memcmp(parsed.records[seen++], bytes + at, kPayload) == 0);
        }
    }
    // A reader that takes no contexts counts them as records of another length.
    const armspool::TParsed plain = armspool::Parse(file.data(), file.size(), kOwner, kPayload);
    Check(plain.records.size() == mine && plain.contexts.empty() && plain.badRecords == contexts);
    return 0;
}

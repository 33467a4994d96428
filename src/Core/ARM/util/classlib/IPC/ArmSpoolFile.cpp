/*
 * Builds the bytes of a spool file and reads them back. Header, Record and Context return strings
 * for the caller to write, and Parse walks a buffer of them, checking each frame before it looks
 * at whose it is. The offsets in Parse mirror the order of the Put calls in Header and Framed, so
 * they change together.
 */
#include "util/classlib/IPC/ArmSpoolFile.h"

#include <cstring>

namespace armspool {

namespace {

constexpr char kMagic[8] = {'V', 'K', 'T', 'S', 'P', 'O', 'O', 'L'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordMagic = 0x53504c52;
constexpr uint32_t kContextMagic = 0x53504c43;

// Passing an earlier result as h continues that hash, so uid and payload are checked as one run of
// bytes without being joined.
uint32_t Fnv(const char* p, size_t n, uint32_t h = 2166136261u)
{
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

void Put(std::string& out, uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

uint32_t Get(const char* p)
{
    uint32_t v;
    // Payloads are not padded, so a later head can start at any address: after a first payload of
    // 5 bytes the next is at 24 + 16 + 5 = 45.
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

std::string Header(uint32_t uid, uint32_t pid)
{
    std::string out(kMagic, sizeof kMagic);
    Put(out, kVersion);
    Put(out, uid);
    Put(out, pid);
    Put(out, Fnv(out.data(), out.size()));
    return out;
}

namespace {

std::string Framed(uint32_t magic, uint32_t uid, const void* payload, uint32_t length)
{
    std::string out;
    out.reserve(kRecordHead + length);
    Put(out, magic);
    Put(out, length);
    Put(out, uid);
    const char* bytes = static_cast<const char*>(payload);
    Put(out, Fnv(bytes, length, Fnv(reinterpret_cast<const char*>(&uid), sizeof uid)));
    out.append(bytes, length);
    return out;
}

}  // namespace

std::string Record(uint32_t uid, const void* payload, uint32_t length)
{
    return Framed(kRecordMagic, uid, payload, length);
}

std::string Context(uint32_t uid, const void* payload, uint32_t length)
{
    return Framed(kContextMagic, uid, payload, length);
}

TParsed Parse(const char* data, size_t size, uint32_t uid, uint32_t payloadLength, uint32_t contextLength)
{
    TParsed parsed;
    if (size < kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0 || Get(data + 8) != kVersion ||
        Get(data + 20) != Fnv(data, 20)) {
        // An empty buffer is not damage: it only leaves header false.
        parsed.damaged = size > 0;
        return parsed;
    }
    parsed.header = true;
    parsed.pid = Get(data + 16);
    if (Get(data + 12) != uid) {
        parsed.foreign = true;
        return parsed;
    }
    size_t at = kHeaderBytes;
    while (at < size) {
        if (size - at < kRecordHead) {
            parsed.cut = true;
            break;
        }
        const char* head = data + at;
        const uint32_t length = Get(head + 4);
        const bool context = Get(head) == kContextMagic;
        // An impossible length counts as damage here, before the next test could take it for a
        // torn record.
        if ((Get(head) != kRecordMagic && !context) || length > kMaxFileBytes) {
            parsed.damaged = true;
            break;
        }
        // Subtracting from size cannot wrap, as the head is known to fit. With size 100 and at 24,
        // 60 bytes remain, so a length of 61 is cut.
        if (size - at - kRecordHead < length) {
            parsed.cut = true;
            break;
        }
        const char* payload = head + kRecordHead;
        if (Get(head + 12) != Fnv(payload, length, Fnv(head + 8, sizeof(uint32_t)))) {
            parsed.damaged = true;
            break;
        }
        // Moves on before the uid and length tests, so a refused record is skipped and reading
        // continues.
        at += kRecordHead + length;
        if (Get(head + 8) != uid) {
            ++parsed.foreignRecords;
        } else if (context ? contextLength == 0 || length != contextLength : length != payloadLength) {
            ++parsed.badRecords;
        } else {
            (context ? parsed.contexts : parsed.records).push_back(payload);
        }
    }
    return parsed;
}

}  // namespace armspool

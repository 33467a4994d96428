// A TArmMessage packed as runs of its non-zero words: each run is a head
// {uint16 first word; uint16 words} followed by those words, runs in order
// and apart. A request is mostly zeros, so a stop packs to some 60 bytes.
// The client's request ring and its kept starts hold requests this way;
// the engine unpacks what a client wrote, so every span is checked.
#ifndef ARM_MESSAGE_PACK_H
#define ARM_MESSAGE_PACK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/model/TArmMessage.h"

constexpr size_t ARM_PACK_WORD = sizeof(uint64_t);
constexpr size_t ARM_PACK_WORDS = sizeof(TArmMessage) / ARM_PACK_WORD;
constexpr size_t ARM_PACK_HEAD = 2 * sizeof(uint16_t);
// One run of every word: the most a request packs to.
constexpr size_t ARM_PACK_MAX = ARM_PACK_HEAD + sizeof(TArmMessage);
static_assert(sizeof(TArmMessage) % ARM_PACK_WORD == 0, "a request packs in whole words");
static_assert(ARM_PACK_WORDS <= 0xFFFF, "word offsets fit 16 bits");

// The bytes of the request its type uses; the rest is zero once unpacked.
inline size_t ArmMessageUsedBytes(const TArmMessage& message)
{
    constexpr size_t at = offsetof(TArmMessage, messages);
    switch (message.msg_type) {
    case ARM_STOPTRANSACTION:
        return at + sizeof(TArm4StopTransaction);
    case ARM_UPDATETRANSACTION:
        return at + sizeof(TArm4UpdateTransaction);
    case ARM_DISCARDTRANSACTION:
        return at + sizeof(TArm4DiscardTransaction);
    case ARM_STARTTRANSACTION:
        return at + sizeof(TArm4StartTransaction);
    case ARM_REPORTTRANSACTION:
        return at + sizeof(TArm4ReportTransaction);
    default:
        return sizeof(TArmMessage);
    }
}

inline uint64_t ArmPackWord(const unsigned char* bytes, size_t i)
{
    uint64_t word;
    std::memcpy(&word, bytes + i * ARM_PACK_WORD, ARM_PACK_WORD);
    return word;
}

// Whether the 32 words from word i are all zero.
inline bool ArmPackZeros32(const unsigned char* bytes, size_t i)
{
#if defined(__GNUC__) && defined(__SSE2__)
    typedef uint64_t TWide __attribute__((vector_size(16)));
    const unsigned char* at = bytes + i * ARM_PACK_WORD;
    const auto wide = [at](size_t k) {
        TWide w;
        std::memcpy(&w, at + k * sizeof w, sizeof w);
        return w;
    };
    const TWide all = (wide(0) | wide(1) | wide(2) | wide(3)) | (wide(4) | wide(5) | wide(6) | wide(7)) |
                      (wide(8) | wide(9) | wide(10) | wide(11)) | (wide(12) | wide(13) | wide(14) | wide(15));
    return (all[0] | all[1]) == 0;
#else
    uint64_t any = 0;
    for (size_t k = 0; k < 32; ++k) {
        any |= ArmPackWord(bytes, i + k);
    }
    return any == 0;
#endif
}

// Packs the words of message below used (at most ARM_PACK_MAX bytes into
// out); its size.
inline size_t ArmPack(const TArmMessage& message, size_t used, unsigned char* out)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&message);
    const size_t words = used < sizeof(TArmMessage) ? (used + ARM_PACK_WORD - 1) / ARM_PACK_WORD : ARM_PACK_WORDS;
    unsigned char* at = out;
    size_t i = 0;
    for (;;) {
        // The long empty fields are passed 32 words at a test, in wide
        // loads where the target has them: a request's kilobytes of zeros
        // cost some forty instructions a block, not two a word.
        while (i + 32 <= words && ArmPackZeros32(bytes, i)) {
            i += 32;
        }
        // Eight zero words are passed by one test: the long empty fields cost little.
        while (i + 8 <= words &&
               (ArmPackWord(bytes, i) | ArmPackWord(bytes, i + 1) | ArmPackWord(bytes, i + 2) |
                ArmPackWord(bytes, i + 3) | ArmPackWord(bytes, i + 4) | ArmPackWord(bytes, i + 5) |
                ArmPackWord(bytes, i + 6) | ArmPackWord(bytes, i + 7)) == 0) {
            i += 8;
        }
        while (i < words && ArmPackWord(bytes, i) == 0) ++i;
        if (i >= words) break;
        size_t end = i + 1;
        while (end < words && ArmPackWord(bytes, end) != 0) ++end;
        const uint16_t head[2] = {static_cast<uint16_t>(i), static_cast<uint16_t>(end - i)};
        std::memcpy(at, head, sizeof head);
        std::memcpy(at + ARM_PACK_HEAD, bytes + i * ARM_PACK_WORD, (end - i) * ARM_PACK_WORD);
        at += ARM_PACK_HEAD + (end - i) * ARM_PACK_WORD;
        i = end;
    }
    return static_cast<size_t>(at - out);
}

enum TArmUnpacked {
    ARM_UNPACKED = 0,
    ARM_PACK_CUT = 1,           // a head or a run's words past the bytes given
    ARM_PACK_OUT_OF_RANGE = 2,  // an empty run, one past the request's end, or one before the last one's end
};

// The request of the bytes packed onto out, whose bytes from dirty on are
// zero: only those below are cleared, and dirty becomes the end of what was
// written (a stop packs to some 80 bytes of a 4 KB request). out is whole
// (zeros) whatever the bytes say.
inline TArmUnpacked ArmUnpackOnto(const unsigned char* in, size_t bytes, TArmMessage& out, size_t& dirty)
{
    unsigned char* to = reinterpret_cast<unsigned char*>(&out);
    std::memset(to, 0, dirty < sizeof out ? dirty : sizeof out);
    dirty = 0;
    size_t at = 0;
    size_t next = 0;  // the first word a run may start at
    while (at < bytes) {
        if (bytes - at < ARM_PACK_HEAD) return ARM_PACK_CUT;
        uint16_t head[2];
        std::memcpy(head, in + at, sizeof head);
        at += ARM_PACK_HEAD;
        const size_t first = head[0];
        const size_t count = head[1];
        if (count == 0 || first < next || first + count > ARM_PACK_WORDS) return ARM_PACK_OUT_OF_RANGE;
        if (bytes - at < count * ARM_PACK_WORD) return ARM_PACK_CUT;
        std::memcpy(to + first * ARM_PACK_WORD, in + at, count * ARM_PACK_WORD);
        at += count * ARM_PACK_WORD;
        next = first + count;
        dirty = next * ARM_PACK_WORD;
    }
    return ARM_UNPACKED;
}

// The request of the bytes packed; out is whole (zeros) whatever it says.
inline TArmUnpacked ArmUnpack(const unsigned char* in, size_t bytes, TArmMessage& out)
{
    size_t dirty = sizeof out;
    return ArmUnpackOnto(in, bytes, out, dirty);
}

#endif

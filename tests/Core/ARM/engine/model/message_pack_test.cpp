/*
 * Tests the packing of a TArmMessage into runs of nonzero 8-byte words and the way back. A run is
 * a 4-byte head, with the index of its first word and its word count as 16-bit numbers, followed
 * by the words; zero words between runs are not stored. Expected bytes are built independently by
 * RunOf and compared with what ArmPack gives, while the unpacking tests feed hand-made spans to
 * ArmUnpack. ArmUnpackOnto is checked against ArmUnpack, as it reuses one message and has to clear
 * what the previous record left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/ArmMessagePack.h"

namespace {

void SetWord(TArmMessage& m, size_t word, uint64_t value) {
    // Copied as bytes, since a word index takes no notice of the message's field boundaries.
    std::memcpy(reinterpret_cast<unsigned char*>(&m) + word * 8, &value, 8);
}

std::string Packed(const TArmMessage& m, size_t used = sizeof(TArmMessage)) {
    unsigned char out[ARM_PACK_MAX];
    return std::string(reinterpret_cast<const char*>(out), ArmPack(m, used, out));
}

// The bytes a run is, written out by hand.
std::string RunOf(uint16_t first, const std::vector<uint64_t>& words) {
    std::string out;
    // Head and words are copied in the machine's own byte order; nothing is swapped.
    const uint16_t head[2] = {first, static_cast<uint16_t>(words.size())};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    for (uint64_t w : words) out.append(reinterpret_cast<const char*>(&w), sizeof w);
    return out;
}

TArmMessage Zeroed() {
    TArmMessage m;
    // memset also clears padding, which matters because whole messages are packed and compared
    // byte by byte.
    std::memset(&m, 0, sizeof m);
    return m;
}

}  // namespace

TEST(ArmMessagePack, KeepsEachRunOfNonZeroWordsBehindItsHead) {
    TArmMessage m = Zeroed();
    SetWord(m, 0, 0x0102030405060708ull);
    SetWord(m, 1, 42);
    SetWord(m, 5, 7);
    SetWord(m, 6, 0xFFFFFFFFFFFFFFFFull);
    // Past a block of zeros longer than eight words, and the last word.
    SetWord(m, 300, 9);
    SetWord(m, ARM_PACK_WORDS - 1, 1);
    EXPECT_EQ(Packed(m), RunOf(0, {0x0102030405060708ull, 42}) + RunOf(5, {7, 0xFFFFFFFFFFFFFFFFull}) + RunOf(300, {9}) +
                             RunOf(ARM_PACK_WORDS - 1, {1}));
    // The words from used on are left out; a word used in part is whole.
    EXPECT_EQ(Packed(m, 6 * 8 + 1), RunOf(0, {0x0102030405060708ull, 42}) + RunOf(5, {7, 0xFFFFFFFFFFFFFFFFull}));
    EXPECT_EQ(Packed(Zeroed()), "");
}

TEST(ArmMessagePack, ALoneNonZeroByteAnywhereIsItsWordsRun) {
    // Wherever it lies against the blocks of zeros passed at once, and
    // after a run that ends anywhere.
    for (size_t byte = 0; byte < sizeof(TArmMessage); ++byte) {
        TArmMessage m = Zeroed();
        reinterpret_cast<unsigned char*>(&m)[byte] = 0x80;
        const size_t word = byte / 8;
        uint64_t value = 0;
        // Read back from the message, because the number a single 0x80 byte makes depends on byte
        // order.
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(&m) + word * 8, 8);
        ASSERT_EQ(Packed(m), RunOf(static_cast<uint16_t>(word), {value})) << "byte " << byte;
        // From word 2 on there is a zero word in between, so two runs result. With word 1 the two
        // would join into one run, and with word 0 the second write would replace the first.
        if (word >= 2) {
            SetWord(m, 0, 1);
            ASSERT_EQ(Packed(m), RunOf(0, {1}) + RunOf(static_cast<uint16_t>(word), {value})) << "byte " << byte;
        }
    }
}

TEST(ArmMessagePack, ARequestOfNoZeroWordPacksToTheMostAndBack) {
    TArmMessage full;
    std::memset(&full, 0xA5, sizeof full);
    const std::string packed = Packed(full);
    // One head and every word is the upper bound: a zero word that splits a run saves 8 bytes and
    // costs at most a 4-byte head.
    EXPECT_EQ(packed.size(), ARM_PACK_MAX);
    TArmMessage out = Zeroed();
    ASSERT_EQ(ArmUnpack(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), out), ARM_UNPACKED);
    EXPECT_EQ(std::memcmp(&out, &full, sizeof full), 0);
}

TEST(ArmMessagePack, UsedBytesEndWithTheTypesPayload) {
    TArmMessage m = Zeroed();
    m.msg_type = ARM_STOPTRANSACTION;
    // 16 bytes come before the payload, and used bytes are counted from the start of the message.
    EXPECT_EQ(ArmMessageUsedBytes(m), 16 + sizeof(TArm4StopTransaction));
    // The stop's last field is still packed.
    m.messages.stopTransaction.stopped_at = 5;
    TArmMessage out;
    const std::string packed = Packed(m, ArmMessageUsedBytes(m));
    ASSERT_EQ(ArmUnpack(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), out), ARM_UNPACKED);
    EXPECT_EQ(out.messages.stopTransaction.stopped_at, 5);
    m.msg_type = ARM_GETIDSERVERSTAT;
    // For this type the count is the whole message, so nothing would be cut off.
    EXPECT_EQ(ArmMessageUsedBytes(m), sizeof(TArmMessage));
}

TEST(ArmMessagePack, SpansOutOfRangeOrCutOffAreRefused) {
    const std::string cutHead = RunOf(3, {1}).substr(0, 2);
    // The 4-byte head promises two words, but only 12 bytes follow: one word and a half.
    const std::string cutWords = RunOf(3, {1, 2}).substr(0, 4 + 12);
    // A run needs at least one word, must end within ARM_PACK_WORDS, and may not start before the
    // end of the one before. RunOf(3, {1, 2}) ends at word 5, so a next run at 4 is refused, while
    // RunOf(3, {1}) followed by one at 4 is fine, even though ArmPack would have written them as
    // one.
    struct TCase {
        const char* name;
        std::string bytes;
        TArmUnpacked want;
    } cases[] = {
        {"nothing", "", ARM_UNPACKED},
        {"adjacent runs", RunOf(3, {1}) + RunOf(4, {2}), ARM_UNPACKED},
        {"up to the last word", RunOf(ARM_PACK_WORDS - 2, {1, 2}), ARM_UNPACKED},
        {"a head cut off", cutHead, ARM_PACK_CUT},
        {"a head cut off after a run", RunOf(0, {1}) + cutHead, ARM_PACK_CUT},
        {"words cut off", cutWords, ARM_PACK_CUT},
        {"past the last word", RunOf(ARM_PACK_WORDS - 1, {1, 2}), ARM_PACK_OUT_OF_RANGE},
        {"starting past the end", RunOf(0xFFFF, {1}), ARM_PACK_OUT_OF_RANGE},
        {"a run of no words", RunOf(3, {}), ARM_PACK_OUT_OF_RANGE},
        {"overlapping runs", RunOf(3, {1, 2}) + RunOf(4, {3}), ARM_PACK_OUT_OF_RANGE},
        {"runs out of order", RunOf(5, {1}) + RunOf(2, {3}), ARM_PACK_OUT_OF_RANGE},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TArmMessage out;
        // Nonzero garbage, so an unpacker that relied on a cleared target would be caught by the
        // comparison after the loop.
        std::memset(&out, 0x77, sizeof out);
        EXPECT_EQ(ArmUnpack(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), out), c.want);
    }
    // What a refused span leaves is whole: zeros and the runs before it.
    TArmMessage out;
    std::memset(&out, 0x77, sizeof out);
    // The second run starts at ARM_PACK_WORDS, one past the last valid index, after a first run
    // that is good.
    const std::string bytes = RunOf(1, {9}) + RunOf(ARM_PACK_WORDS, {1});
    ASSERT_EQ(ArmUnpack(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out), ARM_PACK_OUT_OF_RANGE);
    TArmMessage want = Zeroed();
    SetWord(want, 1, 9);
    EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
}

TEST(ArmMessagePack, UnpackedOntoTheLastRecordEachIsAsIfUnpackedOntoZeros) {
    // A long record, then shorter ones, one refused part way, one empty:
    // what the one before wrote never shows through.
    TArmMessage longest;
    std::memset(&longest, 0x5A, sizeof longest);
    const std::vector<std::string> records = {
        Packed(longest),
        RunOf(0, {1, 2}) + RunOf(40, {3}),
        RunOf(2, {7}) + RunOf(ARM_PACK_WORDS, {1}),
        "",
        RunOf(ARM_PACK_WORDS - 1, {4}),
        RunOf(0, {5}),
    };
    TArmMessage onto = Zeroed();
    // Zero to start with, as onto is all zeros; it is then carried from one call to the next.
    size_t dirty = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* bytes = reinterpret_cast<const unsigned char*>(records[i].data());
        TArmMessage fresh;
        // Unpacking into a fresh message gives the reference for both the result code and the
        // content.
        const TArmUnpacked want = ArmUnpack(bytes, records[i].size(), fresh);
        EXPECT_EQ(ArmUnpackOnto(bytes, records[i].size(), onto, dirty), want);
        EXPECT_EQ(std::memcmp(&onto, &fresh, sizeof onto), 0);
        // The taker writes the sender over it, as the ring's does.
        onto.sender_id.processId = 0xFFFFFFFFu;
        // Raised but never lowered here, so the sender just written is counted as dirty without
        // forgetting a longer stretch. After the empty record, for instance, the sender is all
        // there is to clear.
        dirty = std::max(dirty, sizeof onto.sender_id);
    }
}

/*
 * Digests messages with known MD5 results and compares the outcome as uppercase hex text. Feed
 * hands a string's bytes to Update, getUUID closes the message and returns the digest as a CUUID,
 * and Hex turns its bytes into text. A generator is read once per message, and Init must come
 * before it is fed a new one. The same messages arrive whole, split up, interleaved with others
 * and on several threads, because none of that may change a digest.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/md5/CMD5Generator.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/misc/ZelToHex.h"

namespace {

std::string Hex(const CUUID& id) {
    // Two digits for each of the 16 bytes and one place for the closing zero, 33 in all.
    char text[2 * CUUID::kSize + 1];
    ZelToHex(text, id.GetBytes(), CUUID::kSize);
    return text;
}

void Feed(CMD5Generator& g, const std::string& s) {
    // The size is passed on rather than found from a terminator, so zero bytes inside the string
    // are digested too.
    g.Update(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
}

// Test vectors of the MD5 definition (RFC 1321, appendix A.5).
TEST(MD5Generator, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        CMD5Generator whole;
        Feed(whole, c.input);
        // Hex returns a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(Hex(whole.getUUID()), c.digest) << '"' << c.input << '"';

        // Byte by byte gives the digest of the concatenation.
        CMD5Generator pieces;
        // For the empty input the loop does not run, so a generator that was never fed must still
        // give the digest of the empty message.
        for (char ch : c.input) Feed(pieces, std::string(1, ch));
        EXPECT_EQ(Hex(pieces.getUUID()), c.digest);
    }
}

TEST(MD5Generator, DigestBytesInOrderAndZeroLengthFeedsNothing) {
    CMD5Generator g;
    const unsigned char unused = 'x';
    g.Update(&unused, 0);
    // A null pointer counts as no input even with a length of 5, so the digest below is still that
    // of the empty message.
    g.Update(nullptr, 5);
    // Raw bytes are compared without the hex step, so a digest word stored in the wrong byte order
    // shows up here directly.
    const unsigned char expected[CUUID::kSize] = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04,
                                                   0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
    EXPECT_EQ(std::memcmp(g.getUUID().GetBytes(), expected, CUUID::kSize), 0);
}

TEST(MD5Generator, InitDiscardsWhatWasFed) {
    CMD5Generator g;
    Feed(g, "garbage");
    g.Init();
    Feed(g, "a");
    Feed(g, "bc");
    EXPECT_EQ(Hex(g.getUUID()), "900150983CD24FB0D6963F7D28E17F72");
    g.Init();  // a spent generator starts again
    Feed(g, "message digest");
    EXPECT_EQ(Hex(g.getUUID()), "F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(MD5Generator, LongInputInChunks) {
    CMD5Generator g;
    const std::string chunk(1000, 'a');
    // One million bytes in all. As 1000 is 15 * 64 + 40, a call can end inside a 64-byte block,
    // and the rest has to be kept for the next call.
    for (int i = 0; i < 1000; ++i) Feed(g, chunk);
    EXPECT_EQ(Hex(g.getUUID()), "7707D6AE4E027C70EEA2A935C2296F21");
}

// Lengths about the padding's edges (the length field fits in the last
// block or needs one more), whole and fed in uneven pieces.
TEST(MD5Generator, LengthsAboutABlocksEnd) {
    struct Case {
        size_t length;
        const char* digest;
    };
    // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56
    // spills into a second. In the same way 119 fills two blocks and 120 needs a third.
    const Case cases[] = {
        {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},  {56, "46C9907FC908EE68B1E7B8E71286A518"},
        {57, "1C805DD236C35CAB25FCB1BC73802C51"},  {63, "A62F6D59E837867693F042F5B8F5A236"},
        {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},  {65, "70BD662E7AEFBDA85A0F7244167B7897"},
        {119, "E84905D4214F4D1CA56C2CDCC152B143"}, {120, "E3EB5A6C8669EA01A8C185B8ABC8A5DC"},
        {128, "10B2DA1A82F16D99A81A7203FE9F02CB"},
    };
    for (const Case& c : cases) {
        std::string input;
        // The values run 3, 10, 17 and so on, and do not repeat within 256 bytes, so a byte that
        // is lost or misplaced changes the digest.
        for (size_t i = 0; i < c.length; ++i) input += static_cast<char>((i * 7 + 3) & 255);
        CMD5Generator whole;
        Feed(whole, input);
        EXPECT_EQ(Hex(whole.getUUID()), c.digest) << c.length;
        CMD5Generator pieces;
        // Piece sizes go 1, 6, 11, 16, 8, 13, 5 and on, between 5 and 17 after the first, so block
        // ends fall inside pieces. substr shortens the last one to what is left.
        for (size_t at = 0, piece = 1; at < input.size(); at += piece, piece = piece % 13 + 5)
            Feed(pieces, input.substr(at, piece));
        EXPECT_EQ(Hex(pieces.getUUID()), c.digest) << c.length;
    }
}

// Generators made one after another, alive together (fed in turns) and on
// other threads each digest only what they were fed.
TEST(MD5Generator, GeneratorsInTurnTogetherAndOnOtherThreads) {
    const char* abc = "900150983CD24FB0D6963F7D28E17F72";
    const char* md = "F96B697D7CB7938D525A2F31AAF161D0";
    for (int i = 0; i < 3; ++i) {
        CMD5Generator one;
        Feed(one, "abc");
        EXPECT_EQ(Hex(one.getUUID()), abc);
    }
    {
        CMD5Generator outer;
        Feed(outer, "mess");
        {
            // Both generators are now half fed; if they shared state, "a" and "bc" would end up in
            // the digest of outer.
            CMD5Generator inner;
            Feed(inner, "a");
            Feed(outer, "age ");
            Feed(inner, "bc");
            EXPECT_EQ(Hex(inner.getUUID()), abc);
        }
        CMD5Generator after;  // made while outer still holds the thread's object
        Feed(after, "abc");
        Feed(outer, "digest");
        EXPECT_EQ(Hex(outer.getUUID()), md);
        EXPECT_EQ(Hex(after.getUUID()), abc);
    }
    std::vector<std::thread> threads;
    // Four threads count here, so the counter is atomic; it is compared once, after the joins.
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CMD5Generator g;
                Feed(g, i % 2 == 0 ? "abc" : "message digest");
                // Messages alternate by round, so anything left from the round before on the same
                // thread would give a wrong digest.
                if (Hex(g.getUUID()) == (i % 2 == 0 ? abc : md)) ++right;
            }
        });
    }
    // The lambdas refer to locals of this test, so the threads must end before it returns.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(right.load(), 800);
}

}  // namespace

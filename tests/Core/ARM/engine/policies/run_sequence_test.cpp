#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/policies/RunSequence.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RunSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ::testing::TempDir() + "run_sequence_" + std::to_string(::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = runsequence::FileIn(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, path;
};

}  // namespace

// The word a start takes: never below its clock's second, always above the
// last run's, whatever the file held.
TEST_F(RunSequence, ARunsWordLiesAboveTheLastRunsAndNeverBelowItsClock)
{
    struct TCase {
        const char* what;
        const char* stored;  // nullptr: no file
        uint32_t storedWord;
        uint32_t now;
        uint32_t expected;
    };
    const std::array<TCase, 7> cases = {{
        {"first run", nullptr, 0, 1000, 1000},
        {"a later second", "", 900, 1000, 1000},
        {"the same second", "", 1000, 1000, 1001},
        {"a clock set back", "", 5000, 1000, 5001},
        {"a short file", "\x01\x02", 0, 1000, 1000},
        {"a wrap past the last word", "", 0xFFFFFFFFu, 7, 1},
        {"a clock at zero", nullptr, 0, 0, 1},
    }};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.stored != nullptr) std::ofstream(path, std::ios::binary) << (*c.stored ? std::string(c.stored) : Bytes(c.storedWord));
        EXPECT_EQ(runsequence::Claim(path, c.now), c.expected);
        EXPECT_EQ(Read(path), Bytes(c.expected)) << "the word is kept for the next run";
    }
}

// Runs one after another within one second each take a word of their own.
TEST_F(RunSequence, RunsWithinOneSecondTakeWordsOfTheirOwn)
{
    uint32_t last = 0;
    for (int run = 0; run < 5; ++run) {
        const uint32_t word = runsequence::Claim(path, 2000);
        EXPECT_GT(word, last);
        last = word;
    }
    EXPECT_EQ(last, 2004u);
}

// A file that cannot be written still yields a word above the stored one.
TEST_F(RunSequence, AnUnwritableFileStillYieldsAWordAboveTheStoredOne)
{
    const std::string missing = dir + "/no such folder/" + "lastrunsequence.dat";
    EXPECT_EQ(runsequence::Claim(missing, 3000), 3000u);
}

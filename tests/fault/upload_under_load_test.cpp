// Uploads requested back to back while application processes measure: each
// instance record is in exactly one upload, that upload was answered, and
// nothing lands in an upload's directory after its answer.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"

namespace {

constexpr int kClients = 3;

// Each record of a call by its application and the value its stop passed
// (unique within the application), from the files below dir. The fastest
// and slowest copies an aggregate adds are not records of their own.
std::multiset<std::pair<std::string, uint64_t>> RecordsIn(const EngineProcess& engine, const std::string& dir)
{
    bool bad = false;
    std::multiset<std::pair<std::string, uint64_t>> out;
    for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad, dir))
        if ((r.type & 0xC) != 0) out.emplace(r.application, r.metrics[0] >> 32);
    EXPECT_FALSE(bad) << dir;
    return out;
}

std::string UploadDir(const EngineProcess& engine, int32_t request)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(request));
    return engine.Root() + "/Zmr/.Dat/Upload/" + name;
}

int32_t Upload(CommandTestClient& commands, int32_t request)
{
    TCLIDataUploadRequest upload;
    std::memset(&upload, 0, sizeof upload);
    upload.requestID = request;
    upload.policyID = 7;
    upload.startTime = static_cast<int32_t>(::time(nullptr));
    upload.endTime = upload.startTime;
    upload.partial = 1;
    upload.instance = 1;
    return commands.Result(ZMR_REQUEST_DATA_UPLOAD, upload);
}

TEST(UploadUnderLoad, EveryRecordIsInExactlyOneAnsweredUpload)
{
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    std::array<FaultClient, kClients> clients;
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i].Start(FAULT_ARM4_CLIENT, {"upload app " + std::to_string(i), "metrics"}));
    for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();

    CommandTestClient commands;
    ASSERT_TRUE(commands.Open(10000));
    // What each answered upload held when it was answered.
    std::map<int32_t, std::multiset<std::pair<std::string, uint64_t>>> answered;
    int32_t request = 1;
    const auto uploadOnce = [&] {
        const int32_t rc = Upload(commands, request);
        EXPECT_TRUE(rc == 1 || rc == 2) << "upload " << request << ": " << rc;
        if (rc == 1) answered[request] = RecordsIn(engine, UploadDir(engine, request));
        ++request;
    };
    for (int i = 0; i < 40; ++i) {
        uploadOnce();
        for (auto& c : clients) c.Drain();
    }
    long expected = 0;
    for (auto& c : clients) {
        EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
        expected += c.RecordedCycles();
    }
    // The last records travel through the engine's queues first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        long total = 0;
        for (const auto& a : answered) total += static_cast<long>(a.second.size());
        if (total >= expected || std::chrono::steady_clock::now() > deadline) break;
        uploadOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::multiset<std::pair<std::string, uint64_t>> all;
    for (const auto& a : answered) {
        EXPECT_EQ(RecordsIn(engine, UploadDir(engine, a.first)), a.second)
            << "upload " << a.first << " changed after its answer";
        all.insert(a.second.begin(), a.second.end());
    }
    EXPECT_EQ(static_cast<long>(all.size()), expected);
    for (const auto& r : all) EXPECT_EQ(all.count(r), 1u) << r.first << " value " << r.second;
    EXPECT_EQ(RecordsIn(engine, engine.Root() + "/Zmr/.Dat/Current").size(), 0u);
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

}  // namespace

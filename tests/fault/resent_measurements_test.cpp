// A measurement a client sends again after a reconnect, under the connection
// and number it first went with: counted once when an engine (this one, or
// one killed before its ACK) journaled it already, and counted when none did.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/model/ArmRequestOrigin.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"

namespace {

class ResentMeasurements : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine)); }
    void TearDown() override {
        client.Close();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    int32_t Rc(const TArmMessage& msg) {
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof reply);
        EXPECT_EQ(client.Call(msg, reply), 0);
        return reply.rc;
    }

    // A started transaction of a registered class; its stop, not yet sent.
    TArmMessage StartedStop(int32_t status) {
        const int32_t app = Rc(ArmTestClient::Init("resent app", "bob"));
        EXPECT_GT(app, 0);
        const int32_t tran = Rc(ArmTestClient::GetId(app, "resent tran", ""));
        EXPECT_GT(tran, 0);
        TArmMessage start = ArmTestClient::Request(ARM_START);
        start.messages.start.tran_id = tran;
        const int32_t handle = Rc(start);
        EXPECT_GT(handle, 0);
        TArmMessage stop = ArmTestClient::Request(ARM_STOP);
        stop.messages.stop.start_handle = handle;
        stop.messages.stop.status = status;
        return stop;
    }

    // The instance records once one of the status came (every record sent
    // before it came first: one queue after another), or by a deadline.
    std::vector<TInstanceRecord> RecordsUntil(uint32_t status) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // A record read while the engine writes it reads short: looked at again.
            bool bad = false;
            std::vector<TInstanceRecord> records;
            // An hour's end writes its fastest and slowest instances again.
            for (TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                if ((r.type & 0xC) != 0) records.push_back(std::move(r));
            for (const TInstanceRecord& r : records)
                if (!bad && r.status == status) return records;
            if (std::chrono::steady_clock::now() > deadline) {
                EXPECT_FALSE(bad);
                return records;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A stop sent and recorded on a connection: where it came from.
    void SendFirst() {
        ASSERT_TRUE(client.Open(10000));
        stop = StartedStop(ARM_GOOD);
        ASSERT_EQ(Rc(stop), 0);
        ASSERT_EQ(RecordsUntil(ARM_GOOD).size(), 1u);
        std::memcpy(first.client, client.Instance(), sizeof first.client);
        first.sequence = client.LastSequence();
    }

    EngineProcess engine;
    ArmTestClient client;
    TArmMessage stop{};
    TArmRequestOrigin first;
};

}  // namespace

TEST_F(ResentMeasurements, OneTheEngineTookIsNotCountedAgain) {
    ASSERT_NO_FATAL_FAILURE(SendFirst());

    // The same stop again on a new connection, as a library sends it after
    // a hang-up whose ACK it did not read; then one no engine took.
    ASSERT_TRUE(client.Open(10000));
    const TArmMessage other = StartedStop(ARM_FAILED);
    ASSERT_EQ(client.SendResent(first.client, first.sequence, stop), 0);
    unsigned char unknown[16] = {7, 7, 7};
    ASSERT_EQ(client.SendResent(unknown, 1, other), 0);
    EXPECT_EQ(RecordsUntil(ARM_FAILED).size(), 2u);
}

TEST_F(ResentMeasurements, AKilledEnginesJournalTellsItsSuccessorWhatItTook) {
    ASSERT_NO_FATAL_FAILURE(SendFirst());

    engine.Kill();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_TRUE(client.Open(10000));
    // The policy came back from the journal: a new start is measured at once.
    const TArmMessage other = StartedStop(ARM_FAILED);
    ASSERT_EQ(client.SendResent(first.client, first.sequence, stop), 0);
    ASSERT_EQ(client.SendResent(first.client, first.sequence + 1000, other), 0);
    EXPECT_EQ(RecordsUntil(ARM_FAILED).size(), 2u);
}

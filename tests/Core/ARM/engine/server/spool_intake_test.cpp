// The engine's side of the spool, in process: each user's files get a turn
// of their own every round, a file left for later is not read again at
// once, and a file read again does not post its registrations again unless
// the engine lacks them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/ArmSpoolFile.h"
#include "engine/server/CArmSpool.h"
#include "engine/server/CArmSpoolIntake.h"
#include "tests/support/FakeEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

// A spool file of uid with count records, its writer gone.
void Leave(CArmSpool& spool, uid_t uid, pid_t pid, unsigned char tag, int count)
{
    unsigned char client[16] = {};
    client[0] = tag;
    const int fd = spool.Create(uid, pid, client);
    ASSERT_GE(fd, 0);
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        TArmResent record{};
        record.origin[0] = tag;
        record.originSequence = static_cast<uint64_t>(i + 1);
        record.message.msg_type = ARM_REPORTTRANSACTION;
        bytes += armspool::Record(static_cast<uint32_t>(uid), &record, sizeof record);
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

CArmSpool::Live None()
{
    return [](const std::string&) { return false; };
}

TEST(SpoolCollect, EachUserGetsATurnEveryRound) {
    CIPCSandbox sandbox;
    CArmSpool spool;
    ASSERT_TRUE(spool.Open());
    // Two users leave many files: with a turn of one file, each has one
    // taken every round, whichever comes first.
    for (unsigned char i = 1; i <= 5; ++i) ASSERT_NO_FATAL_FAILURE(Leave(spool, 1000, 100 + i, i, 3));
    for (unsigned char i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(Leave(spool, 2000, 200 + i, 20 + i, 1));
    std::vector<std::map<uid_t, int>> rounds;
    bool done = false;
    while (!done && rounds.size() < 10) {
        std::map<uid_t, int> files;
        done = spool.Collect(None(),
                             [&](const std::vector<TArmResent>&, const std::vector<TArmSpoolContext>&, uid_t uid,
                                 pid_t, bool) {
                                 ++files[uid];
                                 return CArmSpool::TTaken{};
                             },
                             [] {}, 1);
        rounds.push_back(files);
    }
    ASSERT_GE(rounds.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rounds[i][1000], 1) << i;
        EXPECT_EQ(rounds[i][2000], 1) << i;
    }
    std::map<uid_t, int> taken;
    for (auto& r : rounds)
        for (const auto& u : r) taken[u.first] += u.second;
    EXPECT_EQ(taken, (std::map<uid_t, int>{{1000, 5}, {2000, 3}}));
    EXPECT_TRUE(done);
    EXPECT_EQ(spool.FilesTaken(), 8);
}

TEST(SpoolCollect, AFileLeftForLaterIsReadAgainAfterAPauseAsReadBefore) {
    CIPCSandbox sandbox;
    CArmSpool spool;
    ASSERT_TRUE(spool.Open());
    ASSERT_NO_FATAL_FAILURE(Leave(spool, 1000, 100, 1, 2));
    std::vector<bool> reads;
    // When each read took the file: the pause starts after it.
    std::vector<Clock::time_point> taken;
    std::vector<Clock::time_point> arrived;
    bool leave = true;
    const auto take = [&](const std::vector<TArmResent>&, const std::vector<TArmSpoolContext>&, uid_t, pid_t,
                          bool again) {
        // Left late in a millisecond: a pause stamped in whole milliseconds
        // would then be cut short by almost one.
        arrived.push_back(Clock::now());
        const auto late = [] { return Clock::now().time_since_epoch() % std::chrono::milliseconds(1); };
        while (leave && late() < std::chrono::microseconds(970)) {
        }
        taken.push_back(Clock::now());
        reads.push_back(again);
        CArmSpool::TTaken result;
        result.later = leave;
        return result;
    };
    // Rounds come back to back: the file waits its pause, then is read as
    // one read before; once taken it is gone. Near a pause's end the rounds
    // spin, so that a pause cut short by a coarse clock shows.
    const auto readUntil = [&](size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (reads.size() < count && Clock::now() < deadline) {
            spool.Collect(None(), take, [] {}, 1u << 20);
            if (reads.size() < count && !taken.empty() &&
                Clock::now() < taken.back() + std::chrono::milliseconds(CArmSpool::kLaterMs - 20))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    spool.Collect(None(), take, [] {}, 1u << 20);
    ASSERT_EQ(reads, std::vector<bool>{false});
    readUntil(2);
    ASSERT_EQ(reads, (std::vector<bool>{false, true}));
    leave = false;
    readUntil(3);
    ASSERT_EQ(reads, (std::vector<bool>{false, true, true}));
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_GE(arrived[i] - taken[i - 1], std::chrono::milliseconds(CArmSpool::kLaterMs))
            << "pause " << i << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(arrived[i] - taken[i - 1]).count() << " us";
    spool.Collect(None(), take, [] {}, 1u << 20);
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(spool.FilesTaken(), 1);
}

TEST(SpoolIntake, AFileReadAgainPostsItsRegistrationsOnlyWhenTheEngineLacksThem) {
    const unsigned char here[16] = {7};
    TArmSpoolContext registration{};
    registration.kind = ARM_SPOOL_ARM4_REGISTRATION;
    registration.message.msg_type = ARM_REGISTERAPPLICATION;
    TArmSpoolContext start{};
    start.kind = ARM_SPOOL_ARM4_START;
    start.engine[0] = 3;  // the dead engine
    start.id = 41;
    start.message.msg_type = ARM_STARTTRANSACTION;
    const std::vector<TArmSpoolContext> contexts{registration, start};
    const struct {
        const char* what;
        bool again;
        int32_t firstStart;  // what the engine answers the first start
        std::vector<int32_t> posted;
    } cases[] = {
        {"a first read", false, 0, {ARM_REGISTERAPPLICATION, ARM_STARTTRANSACTION}},
        {"read again", true, 0, {ARM_STARTTRANSACTION}},
        {"read again, the registration gone", true, -50002,
         {ARM_STARTTRANSACTION, ARM_REGISTERAPPLICATION, ARM_STARTTRANSACTION}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> posted;
        int starts = 0;
        CArmSpoolIntake intake(
            contexts, here,
            [&](const TArmMessage& request, TArmReplyMessage& reply) {
                posted.push_back(request.msg_type);
                std::memset(&reply, 0, sizeof reply);
                if (request.msg_type == ARM_STARTTRANSACTION) {
                    reply.rc = starts++ == 0 ? c.firstStart : 0;
                    reply.data.handle = 77;
                }
            },
            c.again);
        TArmMessage stop{};
        stop.msg_type = ARM_STOPTRANSACTION;
        stop.messages.stopTransaction.start_handle = 41;
        ASSERT_TRUE(intake.Bring(stop));
        EXPECT_EQ(stop.messages.stopTransaction.start_handle, 77);
        EXPECT_EQ(posted, c.posted);
    }
}

// Every measurement that names a dead engine's start (its stop, updates,
// an ARM 2.0 instance's report or completion) goes with the one handle the
// start got here, the start posted once.
TEST(SpoolIntake, WhatNamesADeadEnginesStartGoesWithItsStartBroughtHereOnce) {
    const unsigned char here[16] = {7};
    TArmSpoolContext arm4{};
    arm4.kind = ARM_SPOOL_ARM4_START;
    arm4.engine[0] = 3;
    arm4.id = 41;
    TArmSpoolContext app{};
    app.kind = ARM_SPOOL_ARM2_APPLICATION;
    app.id = 1;
    TArmSpoolContext cls{};
    cls.kind = ARM_SPOOL_ARM2_CLASS;
    cls.id = 2;
    cls.message.messages.getid.app_id = 1;
    TArmSpoolContext arm2{};
    arm2.kind = ARM_SPOOL_ARM2_START;
    arm2.engine[0] = 3;
    arm2.id = 51;
    arm2.name = 2;
    const std::vector<TArmSpoolContext> contexts{arm4, app, cls, arm2};
    std::map<int32_t, int> posted;
    CArmSpoolIntake intake(contexts, here, [&](const TArmMessage& request, TArmReplyMessage& reply) {
        ++posted[request.msg_type];
        std::memset(&reply, 0, sizeof reply);
        switch (request.msg_type) {
        case ARM_STARTTRANSACTION: reply.data.handle = 77; break;
        case ARM_INIT: reply.rc = 5; break;
        case ARM_GETID: reply.rc = request.messages.getid.app_id == 5 ? 6 : -1; break;
        case ARM_START: reply.rc = request.messages.start.tran_id == 6 ? 9 : -1; break;
        default: break;
        }
    });
    const struct {
        int32_t type;
        int64_t want;
    } cases[] = {
        {ARM_UPDATETRANSACTION, 77}, {ARM_STOPTRANSACTION, 77}, {ARM_UPDATE, 9},
        {ARM_TRANSACTIONINSTANCEREPORT, 9}, {ARM_COMPLETETRANSACTIONINSTANCE, 9}, {ARM_STOP, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TArmMessage m{};
        m.msg_type = c.type;
        TArmPayload& p = m.messages;
        const bool arm4Call = c.type == ARM_UPDATETRANSACTION || c.type == ARM_STOPTRANSACTION;
        if (c.type == ARM_UPDATETRANSACTION) p.updateTransaction.start_handle = 41;
        if (c.type == ARM_STOPTRANSACTION) p.stopTransaction.start_handle = 41;
        if (c.type == ARM_UPDATE) p.update.start_handle = 51;
        if (c.type == ARM_TRANSACTIONINSTANCEREPORT) p.report.id = 51;
        if (c.type == ARM_COMPLETETRANSACTIONINSTANCE) p.complete.id = 51;
        if (c.type == ARM_STOP) p.stop.start_handle = 51;
        ASSERT_TRUE(intake.Bring(m));
        const int64_t got = c.type == ARM_UPDATETRANSACTION          ? p.updateTransaction.start_handle
                            : c.type == ARM_STOPTRANSACTION          ? p.stopTransaction.start_handle
                            : c.type == ARM_UPDATE                   ? p.update.start_handle
                            : c.type == ARM_TRANSACTIONINSTANCEREPORT ? p.report.id
                            : c.type == ARM_COMPLETETRANSACTIONINSTANCE ? p.complete.id
                                                                        : p.stop.start_handle;
        EXPECT_EQ(got, c.want) << (arm4Call ? "arm4" : "arm2");
    }
    EXPECT_EQ(posted[ARM_STARTTRANSACTION], 1);
    EXPECT_EQ(posted[ARM_START], 1);
    EXPECT_EQ(posted[ARM_INIT], 1);
    EXPECT_EQ(posted[ARM_GETID], 1);
}

}  // namespace

// A real engine: saved aggregates of the running hour survive a kill and a
// restart, are written whole at the hour's end and uploaded, and the
// listener hears of the upload.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <sstream>
#include <string>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "tests/support/DataTreeTestSupport.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/ListenerStub.h"

using datatree::Record;
using datatree::TestRoot;

namespace {

TArmTransUUID EdgeUuid(unsigned char hostTag, long policy, long cls) {
    unsigned char host[16] = {};
    host[0] = 0xB0;
    host[15] = hostTag;
    TArmTransUUID u;
    u.set_hostid(reinterpret_cast<const char*>(host));
    u.set_policyid(policy);
    u.set_transid(cls);
    return u;
}

std::string HourName(long hour) {
    struct tm t;
    time_t h = hour;
    gmtime_r(&h, &t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour);
    return b;
}

}  // namespace

TEST(AggregationEngine, SavedAggregatesSurviveAKillAndAreUploadedWholeAtTheHoursEnd) {
    using namespace listener_stub;
    EngineProcess engine;
    // The first run brings the data format up to date; then it is killed.
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    engine.Signal(SIGKILL);
    ASSERT_TRUE(engine.WaitExit(20000));

    // What the killed engine had flushed in hour H: a partial record.
    struct timeval now;
    gettimeofday(&now, nullptr);
    const long hour = (static_cast<long>(now.tv_sec) / 3600 + 5) * 3600;
    Record saved;
    saved.app = "shop";
    saved.trans = "buy";
    saved.minimum = 20;
    saved.maximum = 90;
    saved.average = 50;
    saved.total = 6;
    saved.bad = 1;
    saved.hour = static_cast<uint32_t>(hour);
    saved.partial = 1;
    TArmTransUUID edge = EdgeUuid(1, 7, 5), none;
    none = -1L;
    const std::string dat = engine.Root() + "/Zmr/.Dat/";
    const std::string policyDir = dat + "Current/" + HourName(hour) + "/Aggregate/00000007/";
    const std::string name = CDataFileManager::TransactionPrefix(edge, none, edge) + "Aggregate.agg";
    TestRoot::Mkdirs(policyDir);
    TestRoot::Write(policyDir + name, saved.Build());

    // Restarted 30 s before the end of hour H: a start-up on two loaded
    // cores took longer than the 4 s this had, and found hour H+1 instead.
    ListenerStub listener;
    gettimeofday(&now, nullptr);
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(hour + 3600 - 30 - static_cast<long>(now.tv_sec)));
    std::vector<std::string> args = engine.StandardArgs();
    args.push_back("PN=" + std::to_string(listener.port()));
    ASSERT_TRUE(engine.Start(args));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());

    // The started-up event, then the upload of the ended hour.
    Upload upload;
    bool heard = false;
    for (size_t n = 1; !heard && listener.WaitForPackets(n, 120000); ++n) {
        const Packet p = listener.Packets()[n - 1];
        heard = p.type == 5 && Decode(p, upload);
    }
    ASSERT_TRUE(heard) << EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_EQ(upload.requestId, "-1");
    EXPECT_EQ(upload.dataDir, dat + "Upload/FFFFFFFF");

    const std::string uploaded =
        dat + "Upload/FFFFFFFF/" + std::to_string(hour) + "/" + HourName(hour) + "/Aggregate/00000007/" + name;
    Record full = saved;
    full.partial = 0;  // the hour's full record, nothing lost
    full.average = 50;
    EXPECT_EQ(TestRoot::Read(uploaded), full.Build());

    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

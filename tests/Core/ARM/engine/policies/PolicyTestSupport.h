// Builders and fakes shared by the policy and threshold tests: completed
// transactions with a chosen response time, status and correlator, patterns
// and monitor settings, a clock pinned to a minute, and the services the
// policies ask of the request server and the reader.
#ifndef POLICY_TEST_SUPPORT_H
#define POLICY_TEST_SUPPORT_H

#include <sys/time.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CMonitorSettings.h"
#include "engine/policies/CPattern.h"
#include "engine/policies/CPolicyServices.h"
#include "engine/model/CRawTransaction.h"
#include "engine/policies/CThreshholdManager.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/policies/PolicyRecords.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmTransUUID.h"

namespace policytest {

inline CUUID Host(unsigned char tag)
{
    unsigned char b[CUUID::kSize] = {};
    b[0] = 0xA0;
    b[15] = tag;
    return CUUID(b);
}

struct Corr {
    CUUID host = Host(1);
    int32_t policyID = -1;
    int32_t patternID = 0;
    int32_t originPatternID = 0;
};

// A completed ARM 2.0 report of class 1 with that response time, status and
// current correlator; the start handle tells transactions apart.
inline std::unique_ptr<CCompletedTransaction> Completed(uint64_t milliseconds, int32_t status, const Corr& c,
                                                        int32_t startHandle = 1)
{
    CArmCorrelator corr;
    corr.set_VHostUUID(c.host);
    corr.set_VOriginHostUUID(c.host);
    corr.set_VPolicyID(c.policyID);
    corr.set_VPatternID(c.patternID);
    corr.set_VOriginPatternID(c.originPatternID);
    const CzelTimestamp response(static_cast<uint32_t>(milliseconds / 1000),
                                 static_cast<uint32_t>(milliseconds % 1000) * 1000000u);
    arm_user_data101_t meta{};
    arm_user_data1_t user{};
    CRawTransaction raw(ARM_TRANSACTIONREPORT, 1, meta, startHandle, response, status, CzelTimestamp(2000000, 0),
                        user, 0, &corr, nullptr);
    return std::make_unique<CCompletedTransaction>(raw);
}

inline TArmTransUUID ParentUUID(unsigned char hostTag, int32_t classID)
{
    TArmTransUUID u;
    unsigned char host[16] = {};
    host[0] = hostTag;
    u.set_hostid(reinterpret_cast<const char*>(host));
    u.set_transid(classID);
    return u;
}

inline CPattern Pattern(long policyID, long patternID, long rootPatternID, const char* trans = ".*",
                        const char* app = ".*", const TArmTransUUID& parent = TArmTransUUID(),
                        const char* user = ".*", const char* host = ".*")
{
    return CPattern(policyID, patternID, rootPatternID, parent, user, host, app, trans);
}

// Measures every edge, every day, with no sampling; per-transaction
// aggregation unless byPattern.
inline TMonitorSettings Settings(bool byPattern = false, bool discovery = false)
{
    TMonitorSettings s{};
    s.daysOfWeekToMeasure = 0x7F;
    s.startDateTime = 0;
    s.endDateTime = 0x7FFFFFFF;
    s.measureByPattern = discovery ? 1 : 0;
    s.controlFlags = byPattern ? 0 : MONITOR_NO_AGGREGATE_BY_PATTERN;
    return s;
}

// Pins the clock to the first second of a minute; restores it when done.
class MinuteClock {
public:
    MinuteClock() = default;
    ~MinuteClock() { CzelTimeUtil::SetClockOffset(0); }
    MinuteClock(const MinuteClock&) = delete;
    MinuteClock& operator=(const MinuteClock&) = delete;

    void Set(uint32_t minute)
    {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        CzelTimeUtil::SetClockOffset(static_cast<long>(minute) * 60 + 1 - tv.tv_sec);
    }
};

// The reader's flush and the request server's ARM 4.0 instance data.
class FakeServices : public CPolicyServices {
public:
    struct Flush {
        bool edges;
        long policyID;
        bool remove;
    };

    FakeServices() { CPolicyServices::Set(this); }
    ~FakeServices() override { CPolicyServices::Set(nullptr); }

    long GetTransactionInstanceData(const CArmTransactionInstance& instance, TInstanceDescription& out) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++describeCalls;
        auto it = descriptions.find(instance.get_VStartHandle());
        if (it == descriptions.end())
            return -1;
        out = it->second;
        return 0;
    }
    void SaveHUATStrings(CCompletedTransaction&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++huatCalls;
    }
    long FlushAggregates(bool edges, long policyID, bool remove) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        flushes.push_back({edges, policyID, remove});
        return flushResult;
    }
    bool HaveTransactionQueueReader() override { return haveReader; }

    std::mutex mutex;
    std::map<int32_t, TInstanceDescription> descriptions;  // by start handle
    std::vector<Flush> flushes;
    long flushResult = 0;
    bool haveReader = true;
    int describeCalls = 0;
    int huatCalls = 0;
};

// Engine identity and fresh managers for every test.
inline void EngineIdentity()
{
    CzelThreadLibrary::EnsureInitialized();
    CEUInfo::SetEndPoint("testhost");
    CEUInfo::SetManagementServerUUID("0123456789ABCDEF0123456789ABCDEF");
    CEUInfo::SetManagementAgentUUID("FEDCBA9876543210FEDCBA9876543210");
}

inline void ResetManagers()
{
    CThreshholdManager::DeleteInstance();
    CEdgePolicyManager::DeleteInstance();
}

} // namespace policytest

#endif

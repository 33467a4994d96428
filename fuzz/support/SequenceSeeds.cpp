// Writes the measured-chain seeds of the request_sequence target into the
// folder named on the command line (fuzz/corpus/request_sequence), built
// from the engine's own records so every offset is the engine's. Each
// starts with an everything-policy and a listener on the fuzz socket that
// takes every event:
//   arm2_measured       arm_init, arm_getid with format-101 meta data of
//                       types 1 to 6 and 10, arm_start, arm_update with a
//                       format-1 and a format-2 buffer, arm_stop;
//   arm2_measured_ids   the same with types 7, 8, 9, 1, 3, 4, 10, a
//                       threshold, real-time sending, a failed stop and a
//                       report;
//   arm4_measured, arm4_measured_ids
//                       an ARM 4.0 application with a metric of each format
//                       (1 to 6 and 10; 7 to 9 and others) bound to a
//                       transaction, started, updated and stopped with
//                       values in every slot;
//   arm4_client_starts, arm4_client_stops, arm2_client_times
//                       starts and stops that carry the client's monotonic
//                       stamps, of every kind: inside the transaction,
//                       before its start, zero, negative, the extremes of
//                       the type; and ones without the flag. (An ARM 4.0
//                       start's stamp ends its payload: the starts and the
//                       stops of every kind are two seeds, each below the
//                       target's -max_len.)
// The input format is the target's (see request_sequence_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/TArmMessage.h"
#include "engine/commands/TCLIMessage.h"
#include "zmrrecords.h"

namespace {

// What a patch copies (the target's kinds).
enum Kind : uint8_t { kRc = 0, kId16 = 1, kHandle = 2, kStartCorrelator = 3, kCorrelator = 4 };

struct Patch {
    size_t offset;
    Kind kind;
    int ref;  // the record whose reply is copied (0 is the first record)
};

constexpr int32_t kTime = 1797000000;  // seconds since 1970, December 2026

class Seed {
public:
    Seed() { Bytes(std::string("\0\0\x30\x39\0\0\0\x07", 8)); }

    // Each gives the index of its record.
    template <class T>
    int Request(int32_t type, const T& payload, std::vector<Patch> patches = {}) {
        Byte(static_cast<uint8_t>(type + 8));
        Body(&payload, Used(&payload, sizeof payload), patches);
        return VRecords++;
    }
    template <class T>
    int Command(int32_t code, const T& payload, std::vector<Patch> patches = {}) {
        Byte(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<uint8_t>(static_cast<uint32_t>(code) >> shift));
        Body(&payload, sizeof payload, patches);
        return VRecords++;
    }
    bool Write(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(VBytes.data(), static_cast<std::streamsize>(VBytes.size()));
        return static_cast<bool>(out);
    }

private:
    void Byte(uint8_t b) { VBytes.push_back(static_cast<char>(b)); }
    void Bytes(const std::string& s) { VBytes.insert(VBytes.end(), s.begin(), s.end()); }
    // A request's payload ends after its last non-zero byte (the target
    // zero-fills the record); a command's length is its own.
    static size_t Used(const void* payload, size_t size) {
        const auto* p = static_cast<const unsigned char*>(payload);
        while (size > 0 && p[size - 1] == 0) --size;
        return size;
    }
    void Body(const void* payload, size_t n, const std::vector<Patch>& patches) {
        const auto* p = static_cast<const unsigned char*>(payload);
        Byte(static_cast<uint8_t>(patches.size()));
        Byte(static_cast<uint8_t>(n >> 8));
        Byte(static_cast<uint8_t>(n));
        VBytes.insert(VBytes.end(), p, p + n);
        for (const Patch& patch : patches) {
            const int back = VRecords - patch.ref;
            if (back < 1 || back > 8 || patches.size() > 15) {
                std::fprintf(stderr, "record %d: a patch reaches %d back\n", VRecords, back);
                std::exit(1);
            }
            Byte(static_cast<uint8_t>(patch.offset >> 8));
            Byte(static_cast<uint8_t>(patch.offset));
            Byte(static_cast<uint8_t>(patch.kind + 5 * (back - 1)));
        }
    }
    std::vector<char> VBytes;
    int VRecords = 0;
};

template <class T>
std::unique_ptr<T> Zeroed() {
    auto p = std::make_unique<T>();
    std::memset(p.get(), 0, sizeof *p);
    return p;
}

void Text(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// Every host, user, application and transaction of policy 1.
void Everything(TTransactionPattern& pattern, int32_t patternID) {
    pattern.lPolicyID = 1;
    pattern.lPatternID = patternID;
    pattern.lRootPatternID = 1;
    for (char* field : {pattern.pszUser, pattern.pszHost, pattern.pszApp, pattern.pszTrans}) std::memcpy(field, ".*", 3);
}

// Measured at all times, aggregated by pattern (so description strings are
// saved).
void EverythingPolicy(Seed& seed, uint32_t controlFlags) {
    auto policy = Zeroed<TCLIEdgePolicy>();
    Everything(policy->pattern, 1);
    TMonitorSettings& s = policy->settings;
    s.collectInstanceData = 1;
    s.percentSampleRate = 100;
    s.daysOfWeekToMeasure = 0x7F;
    s.uploadInterval = 1;
    s.endDateTime = 0x7FFFFFFF;
    s.endHourOfDay = 23;
    s.endMinOfDay = 59;
    s.controlFlags = controlFlags;
    seed.Command(ZMR_ADD_EDGE_POLICY, *policy);
}

// A listener on the fuzz socket, taking every event of every policy and
// every event of no policy (its session id patched from the reply).
void Listener(Seed& seed) {
    TCLIListenerPort port{1};
    const int session = seed.Command(ZMR_REGISTER_LISTENER, port);
    TCLIListenerFilter filter{0, 1, -1, 0xFFFFFFFFu};
    seed.Command(ZMR_SET_LISTENER_FILTER, filter, {{offsetof(TCLIListenerFilter, sessionID), kRc, session}});
    filter.policyApplies = 0;
    filter.policyID = 0;
    seed.Command(ZMR_SET_LISTENER_FILTER, filter, {{offsetof(TCLIListenerFilter, sessionID), kRc, session}});
}

void Threshold(Seed& seed) {
    auto t = Zeroed<TThresholdDefinition>();
    t->max = 1;
    Everything(t->pattern, 2);
    t->type = ZMR_THRESHOLD_MAX | ZMR_THRESHOLD_RC;
    seed.Command(ZMR_ADD_THRESHOLD, *t);
}

// Metric values of format-1 user data: slot i of types[i], slot 6 the
// 32-byte string.
void Metrics(arm_user_data1_t& data, const int32_t (&types)[7], uint32_t step) {
    data.format = 1;
    data.flags[1] = 0xFE;
    for (int i = 0; i < 6; ++i) {
        arm_user_metric1_u& m = data.metric[i];
        switch (types[i]) {
        case 1: case 4: case 7: m.counter32 = 10 * step + static_cast<uint32_t>(i); break;
        case 2: case 5: case 8: m.counter64.upper = 1; m.counter64.lower = step; break;
        case 3: case 6: m.cntrdivr32.count = 100 * step; m.cntrdivr32.divisor = 4; break;
        default: std::memcpy(m.string8, "eightchr", 8); break;
        }
    }
    Text(data.string32, sizeof data.string32, "a string of thirty-two bytes");
}

void Arm2Chain(Seed& seed, const int32_t (&types)[7], bool failAndReport) {
    auto init = Zeroed<TArmMessage>();
    Text(init->messages.init.app_name, sizeof init->messages.init.app_name, "shop");
    Text(init->messages.init.app_user, sizeof init->messages.init.app_user, "ann");
    const int app = seed.Request(ARM_INIT, init->messages.init);

    auto getid = Zeroed<TArmMessage>();
    TArmGetID& g = getid->messages.getid;
    Text(g.tran_name, sizeof g.tran_name, "buy");
    Text(g.tran_detail, sizeof g.tran_detail, "a basket");
    g.meta_data.format = 101;
    g.meta_data.flags[1] = 0xFE;
    for (int i = 0; i < 7; ++i) {
        g.meta_data.meta[i].type = types[i];
        std::snprintf(g.meta_data.meta[i].name, sizeof g.meta_data.meta[i].name, "metric %d of type %d", i,
                      static_cast<int>(types[i]));
    }
    g.data_size = sizeof g.meta_data;
    const int cls = seed.Request(ARM_GETID, g, {{offsetof(TArmGetID, app_id), kRc, app}});

    auto start = Zeroed<TArmMessage>();
    TArmStart& s = start->messages.start;
    Metrics(s.user_data, types, 1);
    s.user_data.flags[0] = ARM_CORR_REQUESTED;
    s.data_size = sizeof s.user_data;
    s.start_time = {kTime, 0};
    const int handle = seed.Request(ARM_START, s, {{offsetof(TArmStart, tran_id), kRc, cls}});

    auto update = Zeroed<TArmMessage>();
    TArmUpdate& u = update->messages.update;
    arm_user_data1_t values{};
    Metrics(values, types, 2);
    std::memcpy(u.buffer.bytes, &values, sizeof values);
    u.data_size = sizeof values;
    u.time = {kTime + 1, 0};
    seed.Request(ARM_UPDATE, u, {{offsetof(TArmUpdate, start_handle), kRc, handle}});
    // Format 2: an opaque update buffer of 1,024 bytes.
    std::memset(u.buffer.bytes, 0, sizeof u.buffer.bytes);
    const int32_t format2 = 2;
    std::memcpy(u.buffer.bytes, &format2, sizeof format2);
    std::memset(u.buffer.bytes + 4, 'u', sizeof u.buffer.bytes - 4);
    u.data_size = sizeof u.buffer.bytes;
    seed.Request(ARM_UPDATE, u, {{offsetof(TArmUpdate, start_handle), kRc, handle}});

    auto stop = Zeroed<TArmMessage>();
    TArmStop& t = stop->messages.stop;
    Metrics(t.user_data, types, 3);
    t.data_size = sizeof t.user_data;
    t.status = failAndReport ? ARM_FAILED : ARM_GOOD;
    t.stop_time = {kTime + 2, 500000000};
    seed.Request(ARM_STOP, t, {{offsetof(TArmStop, start_handle), kRc, handle}});
    if (!failAndReport) return;

    // The class once more, reported with its values in one call.
    auto report = Zeroed<TArmMessage>();
    TArmTransactionReport& r = report->messages.report;
    r.first_time = {3, 0};
    Metrics(r.user_data, types, 4);
    r.data_size = sizeof r.user_data;
    r.second_time = {kTime + 3, 0};
    seed.Request(ARM_TRANSACTIONREPORT, r, {{offsetof(TArmTransactionReport, id), kRc, cls}});
}

// One metric value of an ARM 4.0 sub-buffer.
void Value(TArm4MetricValue& v, uint8_t slot, uint8_t format, uint32_t step) {
    v.slot = slot;
    v.format = format;
    v.valid = 1;
    uint64_t wide = 1000ULL * step + slot;
    uint32_t pair[2] = {100 * step, 3};
    switch (format) {
    case 3: case 6: std::memcpy(v.value, pair, sizeof pair); break;
    case 9: std::memcpy(v.value, "str8val", 8); break;
    default: std::memcpy(v.value, &wide, sizeof wide); break;
    }
}

void Arm4Values(TArm4SubbufferMetricValues& m, const uint8_t (&formats)[7], uint32_t step) {
    m.count = 7;
    for (uint8_t i = 0; i < 7; ++i) Value(m.entries[i], i, formats[i], step);
    Text(m.string32, sizeof m.string32, "the string32 value of slot six");
}

// Slots 0 to 5 of the formats given, slot 6 a string.
void Arm4Chain(Seed& seed, const uint8_t (&formats)[7], const char* name) {
    auto app = Zeroed<TArmMessage>();
    TArm4RegisterApplication& a = app->messages.registerApplication;
    Text(a.app_name, sizeof a.app_name, "shop4");
    const int appId = seed.Request(ARM_REGISTERAPPLICATION, a);

    std::vector<int> metrics;
    for (int i = 0; i < 7; ++i) {
        auto metric = Zeroed<TArmMessage>();
        TArm4RegisterMetric& m = metric->messages.registerMetric;
        std::snprintf(m.metric_name, sizeof m.metric_name, "%s metric %d", name, i);
        m.format = formats[i];
        m.usage = static_cast<uint16_t>(i % 3);
        Text(m.unit, sizeof m.unit, "units");
        metrics.push_back(seed.Request(ARM_REGISTERMETRIC, m, {{offsetof(TArm4RegisterMetric, app_id), kId16, appId}}));
    }
    auto tran = Zeroed<TArmMessage>();
    TArm4RegisterTransaction& t = tran->messages.registerTransaction;
    Text(t.tran_name, sizeof t.tran_name, name);
    t.tran_id[0] = formats[0];
    t.subbuffer_flags = ARM4_SB_METRIC_BINDINGS;
    t.binding_count = 7;
    std::vector<Patch> patches{{offsetof(TArm4RegisterTransaction, app_id), kId16, appId}};
    for (uint8_t i = 0; i < 7; ++i) {
        t.bindings[i].slot = i;
        patches.push_back({offsetof(TArm4RegisterTransaction, bindings) + i * sizeof(TArm4MetricBinding) +
                               offsetof(TArm4MetricBinding, metric_id),
                           kId16, metrics[i]});
    }
    const int cls = seed.Request(ARM_REGISTERTRANSACTION, t, patches);

    // The application's id once more, within reach of its start.
    const int appAgain = seed.Request(ARM_REGISTERAPPLICATION, a);
    auto startApp = Zeroed<TArmMessage>();
    TArm4StartApplication& sa = startApp->messages.startApplication;
    Text(sa.group_name, sizeof sa.group_name, "group");
    Text(sa.instance_name, sizeof sa.instance_name, "instance");
    const int instance =
        seed.Request(ARM_STARTAPPLICATION, sa, {{offsetof(TArm4StartApplication, app_id), kId16, appAgain}});

    auto start = Zeroed<TArmMessage>();
    TArm4StartTransaction& st = start->messages.startTransaction;
    st.want_correlator = 1;
    st.subbuffer_flags = ARM4_SB_METRIC_VALUES | ARM4_SB_USER;
    Arm4Values(st.metrics, formats, 1);
    Text(st.user_name, sizeof st.user_name, "ann");
    const int handle = seed.Request(ARM_STARTTRANSACTION, st,
                                    {{offsetof(TArm4StartTransaction, app_instance_handle), kHandle, instance},
                                     {offsetof(TArm4StartTransaction, tran_id), kId16, cls}});

    auto update = Zeroed<TArmMessage>();
    TArm4UpdateTransaction& up = update->messages.updateTransaction;
    up.subbuffer_flags = ARM4_SB_METRIC_VALUES;
    Arm4Values(up.metrics, formats, 2);
    seed.Request(ARM_UPDATETRANSACTION, up, {{offsetof(TArm4UpdateTransaction, start_handle), kHandle, handle}});

    auto stop = Zeroed<TArmMessage>();
    TArm4StopTransaction& sp = stop->messages.stopTransaction;
    sp.subbuffer_flags = ARM4_SB_METRIC_VALUES | ARM4_SB_DIAG_DETAIL;
    Arm4Values(sp.metrics, formats, 3);
    Text(sp.diag_detail, sizeof sp.diag_detail, "details");
    seed.Request(ARM_STOPTRANSACTION, sp, {{offsetof(TArm4StopTransaction, start_handle), kHandle, handle}});
}

// Client stamps on the monotonic clock, paired start with stop: a sound
// pair early after boot (so before the engine's now), then every kind of
// lie, the last start without the flag.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kStartStamps[] = {1000000000LL, 2000000000LL, 0, -1, kMin, kMax, 1};
const int64_t kStopStamps[] = {1300000000LL, 1000000000LL, kMin, kMin + 1, -1, kMax, 0};
constexpr int kStamped = 6;  // the starts with the flag

// stampedStarts: starts of every kind, stopped without a stamp; else a
// sound pair, then unstamped starts and stops of every kind.
void Arm4ClientTimes(Seed& seed, bool stampedStarts) {
    auto app = Zeroed<TArmMessage>();
    TArm4RegisterApplication& a = app->messages.registerApplication;
    Text(a.app_name, sizeof a.app_name, "clock4");
    const int appId = seed.Request(ARM_REGISTERAPPLICATION, a);
    auto tran = Zeroed<TArmMessage>();
    TArm4RegisterTransaction& t = tran->messages.registerTransaction;
    Text(t.tran_name, sizeof t.tran_name, "timed");
    const int cls = seed.Request(ARM_REGISTERTRANSACTION, t, {{offsetof(TArm4RegisterTransaction, app_id), kId16, appId}});
    auto startApp = Zeroed<TArmMessage>();
    TArm4StartApplication& sa = startApp->messages.startApplication;
    Text(sa.group_name, sizeof sa.group_name, "group");
    const int instance =
        seed.Request(ARM_STARTAPPLICATION, sa, {{offsetof(TArm4StartApplication, app_id), kId16, appId}});
    std::vector<int> handles;
    for (int i = 0; i < 7; ++i) {
        auto start = Zeroed<TArmMessage>();
        TArm4StartTransaction& st = start->messages.startTransaction;
        st.want_correlator = 1;
        const bool stamped = stampedStarts ? i < kStamped : i == 0;
        st.time_flags = stamped ? ARM_CLIENT_TIME : 0;
        st.started_at = stamped ? kStartStamps[i] : 0;
        handles.push_back(seed.Request(ARM_STARTTRANSACTION, st,
                                       {{offsetof(TArm4StartTransaction, app_instance_handle), kHandle, instance},
                                        {offsetof(TArm4StartTransaction, tran_id), kId16, cls}}));
    }
    for (int i = 0; i < 7; ++i) {
        auto stop = Zeroed<TArmMessage>();
        TArm4StopTransaction& sp = stop->messages.stopTransaction;
        sp.reply_flags = (stampedStarts ? 0 : ARM4_STOP_CLIENT_TIME) | (i % 2 == 0 ? ARM4_STOP_NO_REPLY : 0);
        sp.stopped_at = stampedStarts ? 0 : kStopStamps[i];
        seed.Request(ARM_STOPTRANSACTION, sp,
                     {{offsetof(TArm4StopTransaction, start_handle), kHandle, handles[static_cast<size_t>(i)]}});
    }
}

void Arm2ClientTimes(Seed& seed) {
    auto init = Zeroed<TArmMessage>();
    Text(init->messages.init.app_name, sizeof init->messages.init.app_name, "clock2");
    Text(init->messages.init.app_user, sizeof init->messages.init.app_user, "ann");
    const int app = seed.Request(ARM_INIT, init->messages.init);
    auto getid = Zeroed<TArmMessage>();
    TArmGetID& g = getid->messages.getid;
    Text(g.tran_name, sizeof g.tran_name, "timed");
    const int cls = seed.Request(ARM_GETID, g, {{offsetof(TArmGetID, app_id), kRc, app}});
    std::vector<int> handles;
    for (int i = 0; i < 7; ++i) {
        auto start = Zeroed<TArmMessage>();
        TArmStart& s = start->messages.start;
        s.start_time = {kTime, 0};
        s.time_flags = i < kStamped ? ARM_CLIENT_TIME : 0;
        s.started_at = kStartStamps[i];
        handles.push_back(seed.Request(ARM_START, s, {{offsetof(TArmStart, tran_id), kRc, cls}}));
    }
    for (int i = 0; i < 7; ++i) {
        auto stop = Zeroed<TArmMessage>();
        TArmStop& t = stop->messages.stop;
        t.stop_time = {kTime + 1, 0};
        t.time_flags = ARM_CLIENT_TIME;
        t.stopped_at = kStopStamps[i];
        seed.Request(ARM_STOP, t, {{offsetof(TArmStop, start_handle), kRc, handles[static_cast<size_t>(i)]}});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    {
        Seed seed;
        EverythingPolicy(seed, 0);
        Listener(seed);
        const int32_t types[7] = {1, 2, 3, 4, 5, 6, 10};
        Arm2Chain(seed, types, false);
        ok = seed.Write(dir + "/arm2_measured") && ok;
    }
    {
        Seed seed;
        EverythingPolicy(seed, ZMR_MONITOR_REALTIME_SEND);
        Threshold(seed);
        Listener(seed);
        const int32_t types[7] = {7, 8, 9, 1, 3, 4, 10};
        Arm2Chain(seed, types, true);
        ok = seed.Write(dir + "/arm2_measured_ids") && ok;
    }
    const uint8_t numeric[7] = {1, 2, 3, 4, 5, 6, 10};
    const uint8_t ids[7] = {7, 8, 9, 1, 4, 6, 10};
    for (const auto& [formats, name] : {std::make_pair(&numeric, "arm4_measured"), std::make_pair(&ids, "arm4_measured_ids")}) {
        Seed seed;
        EverythingPolicy(seed, 0);
        Listener(seed);
        Arm4Chain(seed, *formats, name);
        ok = seed.Write(dir + "/" + name) && ok;
    }
    for (const char* name : {"arm4_client_starts", "arm4_client_stops", "arm2_client_times"}) {
        Seed seed;
        EverythingPolicy(seed, 0);
        Listener(seed);
        const std::string n = name;
        if (n == "arm2_client_times")
            Arm2ClientTimes(seed);
        else
            Arm4ClientTimes(seed, n == "arm4_client_starts");
        ok = seed.Write(dir + "/" + name) && ok;
    }
    return ok ? 0 : 1;
}

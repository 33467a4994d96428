// The ARM 4.0 handlers of the ID server, driven in this process with the
// real trees, edge-policy and threshold managers and completed queue.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/server/CIDServer.h"
#include "engine/policies/CMonitorSettings.h"
#include "engine/policies/CPolicyServices.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/model/ArmRequestOrigin.h"
#include "engine/server/StartHandleOwner.h"

namespace {

// Calls the ARM 4.0 handlers of the ID server singleton with zero-filled requests and judges them
// by reply code, reply bytes and the records left in the completed queue singleton. An application
// has to be registered before its classes and instances. A start is then measured through a parent
// correlator of this management server or a matching edge policy, and a stop turns it into one
// completed record. The fixture wraps the requests in helpers and recomputes transaction UUIDs
// itself. Server and queue are shared by the tests, so each test uses its own IDs and the queue is
// drained around it.
const char kServer[] = "0123456789ABCDEF0123456789ABCDEF";
// Goes into the first digest of a transaction UUID, so TransactionUUID() must use the same value
// that SetUp gives to the engine.
const char kAgent[] = "FEDCBA9876543210FEDCBA9876543210";
// The handle in the reply to a start that is not measured. It is no started transaction: a stop
// for it answers -50003.
constexpr int64_t kUnmeasured = 0x7FFFFFFFFFFFFFFFLL;

// The 16 raw digest bytes serve directly as an ID, so the same seed names the same application or
// class again and different seeds keep tests apart.
std::string Id(const std::string& seed) { return Md5(seed); }

// Widened before the multiplication, since 1700000000 s times 1000 does not fit in 32 bits.
// Nanoseconds below a full millisecond are cut off.
uint64_t Ms(const CzelTimestamp& t) { return uint64_t(t.GetSeconds()) * 1000 + t.GetNanoseconds() / 1000000; }

// Packs a string list as the requests carry it: each string with its NUL, then one more NUL as the
// end mark. {"eu", "x"} becomes eu, NUL, x, NUL, NUL, and an empty list is the end mark alone. An
// empty string adds the same byte as the end mark.
std::string Area(const std::vector<std::string>& strings) {
    std::string out;
    for (const std::string& s : strings) out += s + '\0';
    return out + '\0';
}

// Builds a request on the heap with its bytes cleared, so flags and fields a test does not set are
// 0. The memset limits T to plain structures without members that need a constructor.
template <typename T>
std::unique_ptr<T> Zeroed() {
    auto p = std::make_unique<T>();
    std::memset(p.get(), 0, sizeof(T));
    return p;
}

// Gives the raw reply message typed views. Which view makes sense depends on the handler that
// filled it: a handle for starts, an ID for registrations, a correlator for starts and
// generations.
struct Reply {
    TArmReplyMessage r{};
    int64_t Handle() const { return r.data.handle; }
    std::string IdBytes() const { return std::string(reinterpret_cast<const char*>(r.data.id), 16); }
    // The start reply's correlator at byte 16, the generate reply's at 8.
    CArmCorrelator Correlator(int at) const {
        // The offset counts from the start of the message, while data.bytes begins at byte 8. So
        // 16 reads from bytes + 8, just behind the 64-bit handle, and 8 reads from the first
        // payload byte.
        return CArmCorrelator(reinterpret_cast<const char*>(r.data.bytes + at - 8));
    }
    // The same field as raw bytes, for passing a reply's correlator on as the parent of another
    // request.
    std::string CorrelatorBytes(int at) const {
        return std::string(reinterpret_cast<const char*>(r.data.bytes + at - 8), ARM4_CORRELATOR_FIELD);
    }
};

// Holds the IDs of one application, one class and one instance, which the request helpers fill in
// by themselves. A test that changes app, tran or instance redirects the helpers called after it.
class Arm4Handlers : public testing::Test {
protected:
    void SetUp() override {
        CEUInfo::SetManagementServerUUID(kServer);
        CEUInfo::SetManagementAgentUUID(kAgent);
        ids = CIDServer::GetInstance();
        // Records left over in the shared queue would be counted by the first Drain() of the test.
        Drain();
        // Every test registers under names of its own.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        app = Id("app" + test);
        tran = Id("tran" + test);
        // The mask clears the top four bits. The handle is therefore never negative, cannot equal
        // kUnmeasured, and leaves room for neighbours such as instance + 99 without overflow.
        instance = static_cast<int64_t>(std::hash<std::string>()(test) & 0x0FFFFFFFFFFFFFFFULL);
    }
    void TearDown() override {
        Drain();
        ids->ZeroStats();
    }

    // Moves the completed records out in queue order and leaves the queue empty, so a second call
    // returns just what was completed in between. The break ends the loop should a read fail while
    // the queue still reports content.
    static std::vector<CCompletedTransaction> Drain() {
        std::vector<CCompletedTransaction> out;
        CCompletedTransactionQueue* q = CCompletedTransactionQueue::GetInstance();
        while (!q->IsEmpty()) {
            CCompletedTransaction c;
            if (q->GetCompletedTransaction(c) != 0) break;
            out.push_back(c);
        }
        return out;
    }

    // Returns the reply code and copies the whole reply to out when one is given. With context
    // names the application also gets the identity property Vendor=Acme.
    int32_t RegisterApp(const std::string& id, const std::string& name,
                        const std::vector<std::string>& contextNames = {}, Reply* out = nullptr) {
        auto m = Zeroed<TArm4RegisterApplication>();
        std::strcpy(m->app_name, name.c_str());
        std::memcpy(m->app_id, id.data(), 16);
        if (!contextNames.empty()) {
            // The flag goes with the identity area: it stays 0 when nothing is written there.
            m->subbuffer_flags = 0x800;
            // Two lists lie back to back: first the context names, then the identity properties as
            // alternating names and values.
            std::string area = Area(contextNames) + Area({"Vendor", "Acme"});
            std::memcpy(m->identity, area.data(), area.size());
        }
        Reply r;
        ids->arm_register_application(*m, r.r);
        if (out) *out = r;
        return r.r.rc;
    }
    int32_t RegisterTran(const std::string& appId, const std::string& id, const std::string& name,
                         const std::vector<std::string>& contextNames = {}) {
        auto m = Zeroed<TArm4RegisterTransaction>();
        std::memcpy(m->app_id, appId.data(), 16);
        std::strcpy(m->tran_name, name.c_str());
        std::memcpy(m->tran_id, id.data(), 16);
        if (!contextNames.empty()) {
            m->subbuffer_flags = 0x2000;
            // The same two lists as for an application, but without identity properties, so the
            // second is just its end mark.
            std::string area = Area(contextNames) + Area({});
            std::memcpy(m->identity, area.data(), area.size());
        }
        Reply r;
        ids->arm_register_transaction(*m, r.r);
        return r.r.rc;
    }
    // Starts an instance in the fixed group "group1". Context values carry no names; they belong
    // by position to the context names the application was registered with.
    int32_t StartApp(const std::string& appId, int64_t handle, const char* instanceName = "inst1",
                     const std::vector<std::string>* contextValues = nullptr) {
        auto m = Zeroed<TArm4StartApplication>();
        std::memcpy(m->app_id, appId.data(), 16);
        std::strcpy(m->group_name, "group1");
        std::strcpy(m->instance_name, instanceName);
        m->app_instance_handle = handle;
        if (contextValues) {
            m->subbuffer_flags = 0x1000;
            std::string area = Area(*contextValues);
            std::memcpy(m->context_values, area.data(), area.size());
        }
        Reply r;
        ids->arm_start_application(*m, r.r);
        return r.r.rc;
    }
    // app, its class and its instance, all registered.
    void Registered(const std::vector<std::string>& tranContext = {}) {
        // The order matters, as a class or an instance of an unknown application is refused with
        // -50001. A fatal failure here leaves this helper but not the calling test.
        ASSERT_EQ(RegisterApp(app, "shop"), 0);
        ASSERT_EQ(RegisterTran(app, tran, "buy", tranContext), 0);
        ASSERT_EQ(StartApp(app, instance), 0);
    }

    // Builds a well-formed parent and then overwrites header bytes, so that a bad one differs in
    // just the field under test. Policy ID 7 is a marker that tests look for in the child's
    // correlator and the completed record.
    std::string ParentBytes(const char* serverUUID = kServer, unsigned char format = 0xCC, int length = -1) {
        CArmCorrelator parent;
        parent.set_VManagementServerUUID(CUUID(serverUUID));
        parent.set_VPolicyID(7);
        const std::string host = Id("parent-host");
        parent.set_VHostUUID(CUUID(reinterpret_cast<const unsigned char*>(host.data())));
        std::string bytes(ARM4_CORRELATOR_FIELD, '\0');
        parent.GetTArmCorrelator(&bytes[0], ARM4_CORRELATOR_FIELD);
        bytes[2] = static_cast<char>(format);
        if (length >= 0) {
            // Bytes 0 and 1 hold the length, high byte first: 167 is written as 0x00 0xA7. A
            // negative argument keeps the length that GetTArmCorrelator wrote.
            bytes[0] = static_cast<char>(length >> 8);
            bytes[1] = static_cast<char>(length & 0xFF);
        }
        return bytes;
    }

    // A null argument leaves its part out and its flag at 0, which is not the same as sending an
    // empty value. The request comes back by pointer, so a test can change a field, such as the
    // instance handle, before sending it.
    std::unique_ptr<TArm4StartTransaction> StartRequest(const std::string* parent, const char* user = nullptr,
                                                        const std::vector<std::string>* context = nullptr) {
        auto m = Zeroed<TArm4StartTransaction>();
        m->app_instance_handle = instance;
        std::memcpy(m->tran_id, tran.data(), 16);
        if (parent) {
            // Without this mark the start is an edge, and an edge policy has to decide whether it
            // is measured.
            m->parent_present = 1;
            std::memcpy(m->parent_correlator, parent->data(), ARM4_CORRELATOR_FIELD);
        }
        if (user) {
            m->subbuffer_flags |= 0x1;
            std::strcpy(m->user_name, user);
        }
        if (context) {
            m->subbuffer_flags |= 0x4000;
            std::string area = Area(*context);
            std::memcpy(m->context_values, area.data(), area.size());
        }
        return m;
    }
    // The handler takes the caller's identity separately from the request; ArmSelf() supplies it,
    // and its thread ID shows up in the correlator of the reply.
    Reply Start(const TArm4StartTransaction& m, bool announce = true) {
        Reply r;
        ids->arm_start_transaction(m, r.r, ArmSelf(), announce);
        return r;
    }
    // Diagnostic text and metrics are optional, each with its own flag. The text becomes the
    // extended metrics of the completed record.
    int32_t Stop(int64_t handle, int32_t status = 0, const char* diag = nullptr,
                 const TArm4SubbufferMetricValues* metrics = nullptr) {
        auto m = Zeroed<TArm4StopTransaction>();
        m->start_handle = handle;
        m->status = status;
        if (diag) {
            m->subbuffer_flags |= 0x10;
            std::strcpy(m->diag_detail, diag);
        }
        if (metrics) {
            m->subbuffer_flags |= 0x4;
            m->metrics = *metrics;
        }
        Reply r;
        ids->arm_stop_transaction(*m, r.r, ArmSelf());
        return r.r.rc;
    }
    int32_t Discard(int64_t handle) {
        TArm4DiscardTransaction m{};
        m.start_handle = handle;
        Reply r;
        ids->arm_discard_transaction(m, r.r);
        return r.r.rc;
    }
    int32_t Update(int64_t handle, bool withMetrics) {
        auto m = Zeroed<TArm4UpdateTransaction>();
        m->start_handle = handle;
        // Sets the flag alone; the metric block behind it stays zero-filled.
        if (withMetrics) m->subbuffer_flags = 0x4;
        Reply r;
        ids->arm_update_transaction(*m, r.r);
        return r.r.rc;
    }
    static _TIPCIdentifier ArmSelf() {
        _TIPCIdentifier id{};
        // A fixed number, so that a test can recognise it in a correlator.
        id.threadId = 4242;
        return id;
    }
    // The engine's instance UUID of our instance.
    std::string InstanceUUID() {
        // The key object carries just the handle, which is what the tree is searched by. The
        // result is empty when the instance is not registered, and tests use that to see whether
        // it is gone.
        CArm4ApplicationInstance key(instance);
        auto* found = static_cast<CArm4ApplicationInstance*>(ids->VArm4ApplicationInstanceList->findNode(&key));
        return found ? Bytes(found->getUUID()) : std::string();
    }
    // The transaction UUID as the derivation in three digests gives it.
    std::string TransactionUUID(const std::string& user, const std::vector<std::string>* context) {
        // Repeats the derivation step by step: digest of agent, instance UUID and class ID; then a
        // digest with the user if there is one; then one with the joined context values if a list
        // is given. The third step counts even for empty values, so a list of empty strings gives
        // another UUID than no list. It looks the instance up now, so call it while that instance
        // is registered.
        std::string agent = Bytes(CUUID(kAgent));
        std::string u = Md5(agent + InstanceUUID() + tran);
        if (!user.empty()) u = Md5(u + user);
        if (context) {
            std::string joined;
            for (const std::string& v : *context) joined += v;
            u = Md5(u + joined);
        }
        return u;
    }

    CIDServer* ids = nullptr;
    ModelTestDir dir;
    std::string app, tran;
    int64_t instance = 0;
};

}  // namespace

TEST_F(Arm4Handlers, RegistrationRepliesAndTheirCodes) {
    // Registering the same application twice succeeds both times and returns the ID the caller
    // sent.
    Reply first, second;
    ASSERT_EQ(RegisterApp(app, "shop", {"ctx"}, &first), 0);
    ASSERT_EQ(RegisterApp(app, "shop", {"ctx"}, &second), 0);
    EXPECT_EQ(first.IdBytes(), app);
    EXPECT_EQ(second.IdBytes(), app);

    // The metric ID is the engine's own digest of the definition.
    auto metric = Zeroed<TArm4RegisterMetric>();
    std::memcpy(metric->app_id, app.data(), 16);
    std::strcpy(metric->metric_name, "bytes");
    metric->format = 1;
    metric->usage = 3;
    std::strcpy(metric->unit, "KB");
    Reply r;
    ids->arm_register_metric(*metric, r.r);
    ASSERT_EQ(r.r.rc, 0);
    // The two bytes of usage are copied as they lie in memory, so the expected digest uses the
    // byte order of the host.
    std::string usage(reinterpret_cast<const char*>(&metric->usage), 2);
    // Explicit lengths keep the NULs behind the name and the unit, which are part of the digest.
    // The order is application ID, name, format byte, usage, unit.
    EXPECT_EQ(r.IdBytes(), Md5(app + std::string("bytes\0", 6) + '\x01' + usage + std::string("KB\0", 3)));

    // A class bound to that metric, and one to a metric never registered.
    auto t = Zeroed<TArm4RegisterTransaction>();
    std::memcpy(t->app_id, app.data(), 16);
    std::strcpy(t->tran_name, "buy");
    std::memcpy(t->tran_id, tran.data(), 16);
    t->subbuffer_flags = 0x200;
    // Both slots are sent, but slot 1 names an unknown metric. Registration still succeeds and
    // keeps one metric, as the count below shows.
    t->binding_count = 2;
    t->bindings[0].slot = 0;
    std::memcpy(t->bindings[0].metric_id, r.r.data.id, 16);
    t->bindings[1].slot = 1;
    std::memcpy(t->bindings[1].metric_id, Id("nometric").data(), 16);
    Reply tr;
    ids->arm_register_transaction(*t, tr.r);
    ASSERT_EQ(tr.r.rc, 0);
    EXPECT_EQ(tr.IdBytes(), tran);
    // A class built from the ID alone serves as search key for the tree.
    CArm4TransactionClass key{CUUID(reinterpret_cast<const unsigned char*>(tran.data()))};
    auto* cls = static_cast<CArm4TransactionClass*>(ids->VArm4TransactionList->findNode(&key));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->getMetricCount(), 1);

    // An unknown application gets a different code from each handler: -1100 for a metric or a
    // destroy, -50001 for a class or an instance. Stopping an instance that was never started
    // gives -50003.
    const std::string unknown = Id("unknown-app");
    std::memcpy(metric->app_id, unknown.data(), 16);
    ids->arm_register_metric(*metric, r.r);
    EXPECT_EQ(r.r.rc, -1100);
    EXPECT_EQ(RegisterTran(unknown, Id("t2"), "x"), -50001);
    EXPECT_EQ(StartApp(unknown, instance + 1), -50001);
    TArm4StopApplication stop{};
    stop.app_instance_handle = instance + 99;
    ids->arm_stop_application(stop, r.r);
    EXPECT_EQ(r.r.rc, -50003);
    TArm4DestroyApplication destroy{};
    std::memcpy(destroy.app_id, unknown.data(), 16);
    ids->arm_destroy_application(destroy, r.r);
    EXPECT_EQ(r.r.rc, -1100);

    // Starting the same instance twice keeps the first.
    ASSERT_EQ(StartApp(app, instance), 0);
    // The UUID tells instances apart from the inside. The second start succeeds under another
    // name, yet the UUID stays the same, so the first registration was kept.
    std::string uuid = InstanceUUID();
    ASSERT_EQ(StartApp(app, instance, "other"), 0);
    EXPECT_EQ(InstanceUUID(), uuid);
}

// Registrations of one application are counted, and each destroy takes one back. The first destroy
// succeeds but leaves class, instance and started transaction usable; the second removes them
// together.
TEST_F(Arm4Handlers, DestroyWithTwoRegistrationsDelaysTheCleanup) {
    ASSERT_EQ(RegisterApp(app, "shop"), 0);
    ASSERT_EQ(RegisterApp(app, "shop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "buy"), 0);
    ASSERT_EQ(StartApp(app, instance), 0);
    auto parent = ParentBytes();
    Reply started = Start(*StartRequest(&parent));
    ASSERT_NE(started.Handle(), kUnmeasured);

    TArm4DestroyApplication destroy{};
    std::memcpy(destroy.app_id, app.data(), 16);
    Reply r;
    ids->arm_destroy_application(destroy, r.r);
    EXPECT_EQ(r.r.rc, 0);
    EXPECT_FALSE(InstanceUUID().empty());
    // A new start still works after the first destroy, so the class is there as well as the
    // instance.
    EXPECT_EQ(Start(*StartRequest(&parent)).r.rc, 0);

    ids->arm_destroy_application(destroy, r.r);
    EXPECT_EQ(r.r.rc, 0);
    EXPECT_TRUE(InstanceUUID().empty());
    // The transaction started before went away with its application, so its own stop no longer
    // finds it.
    EXPECT_EQ(Stop(started.Handle()), -50003);
    // Class and instance are both gone by now, and the reply is -50000, the code of an unknown
    // class, not the -50002 of an unknown instance.
    EXPECT_EQ(Start(*StartRequest(&parent)).r.rc, -50000);
    EXPECT_EQ(RegisterTran(app, tran, "buy"), -50001);
}

TEST_F(Arm4Handlers, FailedAndUnmeasuredStarts) {
    ASSERT_EQ(RegisterApp(app, "shop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "buy"), 0);
    auto parent = ParentBytes();
    // The rows build on each other: the first two need the instance to be unregistered, and the
    // third registers it and leaves it registered for the check after the loop.
    struct Case {
        const char* what;
        bool registerInstance;
        bool sub;
        int32_t rc;
    } cases[] = {
        {"unknown instance, edge", false, false, -50002},
        {"unknown instance, sub", false, true, -50002},
        {"edge without a policy", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.registerInstance) {
            ASSERT_EQ(StartApp(app, instance), 0);
        }
        Reply r = Start(*StartRequest(c.sub ? &parent : nullptr));
        EXPECT_EQ(r.r.rc, c.rc);
        EXPECT_EQ(r.Handle(), kUnmeasured);
        // Even a refused start gets a correlator back, one marked to be ignored. The same holds
        // for a start that is merely not measured.
        EXPECT_TRUE(r.Correlator(16).isIgnoreCorrelator());
    }
    auto m = StartRequest(nullptr);
    // The instance is known by now, so the class is the one thing wrong with this start.
    std::memcpy(m->tran_id, Id("unknown-class").data(), 16);
    Reply r = Start(*m);
    EXPECT_EQ(r.r.rc, -50000);
    EXPECT_EQ(r.Handle(), kUnmeasured);
    EXPECT_TRUE(r.Correlator(16).isIgnoreCorrelator());
}

TEST_F(Arm4Handlers, SubTransactionCarriesItsUUIDAndSequence) {
    Registered({"region", "tier"});
    auto parent = ParentBytes();
    std::vector<std::string> context = {"eu"};
    Reply first = Start(*StartRequest(&parent, "alice", &context));
    ASSERT_EQ(first.r.rc, 0);
    ASSERT_NE(first.Handle(), kUnmeasured);
    CArmCorrelator c = first.Correlator(16);
    EXPECT_FALSE(c.isIgnoreCorrelator());
    // The policy ID is taken over from the parent, while the pattern ID, which ParentBytes() never
    // sets, reads -1.
    EXPECT_EQ(c.get_VPolicyID(), 7);
    EXPECT_EQ(c.get_VPatternID(), -1);
    EXPECT_EQ(c.get_VThreadID(), 4242u);
    EXPECT_EQ(c.GetInstanceSequenceValue(), 1);
    // One value was sent for two context names; the second counts as empty. Joined, both lists
    // read "eu", so the digest is the same.
    std::vector<std::string> padded = {"eu", ""};
    EXPECT_EQ(Bytes(c.get_VHostUUID()), TransactionUUID("alice", &padded));

    // A single blank is the empty value: the same UUID, the next sequence.
    std::vector<std::string> blank = {"eu", " "};
    Reply second = Start(*StartRequest(&parent, "alice", &blank));
    EXPECT_EQ(second.Handle() & 0xFFFFFFFF, (first.Handle() & 0xFFFFFFFF) + 1);  // numbered on in the low word
    EXPECT_EQ(second.Correlator(16).get_VHostUUID(), c.get_VHostUUID());
    // Sequence numbers go on within one transaction UUID: the first start of it had 1, this one
    // has 2.
    EXPECT_EQ(second.Correlator(16).GetInstanceSequenceValue(), 2);

    // Sends the same context as the first start, so the user alone makes the UUID differ.
    Reply other = Start(*StartRequest(&parent, "bob", &context));
    EXPECT_NE(other.Correlator(16).get_VHostUUID(), c.get_VHostUUID());
    // Discarding leaves no started transactions behind in the tree that later tests share.
    for (int64_t h : {first.Handle(), second.Handle(), other.Handle()}) EXPECT_EQ(Discard(h), 0);
}

// The digest a start without values reuses must stay the one it would
// compute: empty values, a user or values each give their own, in any order.
TEST_F(Arm4Handlers, TheTransactionUUIDOfAStartWithoutContextValuesIsTheSameEachTime) {
    Registered({"region", "tier"});
    auto parent = ParentBytes();
    // What the digest must be built from, next to what is sent. The class has two context names,
    // so a start without values still goes through the third digest with two empty ones, and a
    // single blank counts as empty.
    const std::vector<std::string> none = {"", ""}, blank = {" ", ""}, eu = {"eu", ""};
    struct Case {
        const char* user;
        const std::vector<std::string>* context;  // null: none sent
        const std::vector<std::string>& expected;
    } cases[] = {
        {nullptr, nullptr, none}, {nullptr, &none, none}, {nullptr, &eu, eu},     {nullptr, nullptr, none},
        {"alice", nullptr, none}, {nullptr, &blank, none}, {"alice", &eu, eu},    {nullptr, nullptr, none},
    };
    std::vector<int64_t> handles;
    // The plain start without user and values comes first, fourth and last, with starts carrying
    // values or a user in between. A kept digest that one of these overwrote would show up there.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "-") + (c.context ? " with values" : " without values"));
        Reply r = Start(*StartRequest(&parent, c.user, c.context));
        ASSERT_EQ(r.r.rc, 0);
        ASSERT_NE(r.Handle(), kUnmeasured);
        EXPECT_EQ(Bytes(r.Correlator(16).get_VHostUUID()), TransactionUUID(c.user ? c.user : "", &c.expected));
        // The transactions stay started until the cases are through, so each start runs beside the
        // earlier ones.
        handles.push_back(r.Handle());
    }
    for (int64_t h : handles) EXPECT_EQ(Discard(h), 0);
}

TEST_F(Arm4Handlers, BadParentsAreNotMeasured) {
    Registered();
    // Each row spoils one thing in an otherwise good parent: the format byte, the length (too
    // short or beyond the field) or the management server.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"bridge format", ParentBytes(kServer, 0xCB)},
        {"length 167", ParentBytes(kServer, 0xCC, 167)},
        {"length beyond the field", ParentBytes(kServer, 0xCC, 0xFFFF)},
        {"another management server", ParentBytes("00000000000000000000000000000001")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = Start(*StartRequest(&c.bytes));
        // A bad parent is no error to the caller: the code is 0, and only the handle and the
        // ignore correlator tell that nothing is measured.
        EXPECT_EQ(r.r.rc, 0);
        EXPECT_EQ(r.Handle(), kUnmeasured);
        EXPECT_TRUE(r.Correlator(16).isIgnoreCorrelator());
    }
}

TEST_F(Arm4Handlers, StopQueuesOneCompletedRecordPerStatus) {
    Registered();
    auto parent = ParentBytes();
    for (int32_t status : {0, 1, 2}) {
        SCOPED_TRACE(status);
        Reply r = Start(*StartRequest(&parent, "carol"));
        ASSERT_NE(r.Handle(), kUnmeasured);
        // Updates are accepted with and without metrics and complete nothing themselves, as the
        // single record after the stop shows.
        EXPECT_EQ(Update(r.Handle(), true), 0);
        EXPECT_EQ(Update(r.Handle(), false), 0);
        EXPECT_EQ(Stop(r.Handle(), status, "diagnosis"), 0);
        std::vector<CCompletedTransaction> done = Drain();
        ASSERT_EQ(done.size(), 1u);
        const CCompletedTransaction& c = done[0];
        EXPECT_EQ(c.get_VStatus(), status);
        EXPECT_EQ(c.get_VArmVersion(), 4);
        EXPECT_EQ(c.get_Arm4StartHandle(), r.Handle());
        EXPECT_EQ(c.get_Arm4AppInstanceHandle(), instance);
        EXPECT_EQ(Bytes(c.getTransactionClassUUID()), tran);
        EXPECT_STREQ(c.get_VUserName().get_name(), "carol");
        // The class was registered without context names, so the derivation ends after the digest
        // with the user.
        EXPECT_EQ(Bytes(c.getTransactionUUID()), TransactionUUID("carol", nullptr));
        ASSERT_NE(c.get_VCorrelator(), nullptr);
        ASSERT_NE(c.get_VParentCorrelator(), nullptr);
        EXPECT_EQ(c.get_VCorrelator()->get_VHostUUID(), r.Correlator(16).get_VHostUUID());
        EXPECT_EQ(c.get_VParentCorrelator()->get_VPolicyID(), 7);
        // The nine letters of the diagnosis without a NUL, hence the explicit length in the
        // comparison.
        ASSERT_EQ(c.get_VExtendedMetricsLength(), 9);
        EXPECT_EQ(std::string(c.get_VExtendedMetrics(), 9), "diagnosis");
        EXPECT_GT(Ms(c.get_VStartTime()), 0u);

        // The first stop removed the transaction, so a second stop and a late update find nothing
        // and add no record.
        EXPECT_EQ(Stop(r.Handle()), -50003);
        EXPECT_EQ(Update(r.Handle(), true), -50003);
        EXPECT_TRUE(Drain().empty());
    }
    // A discard ends a transaction as finally as a stop but leaves no completed record.
    Reply r = Start(*StartRequest(&parent));
    EXPECT_EQ(Discard(r.Handle()), 0);
    EXPECT_EQ(Discard(r.Handle()), -50003);
    EXPECT_EQ(Stop(r.Handle()), -50003);
    EXPECT_EQ(Stop(kUnmeasured), -50003);
    EXPECT_TRUE(Drain().empty());
}

// A started transaction answers only the process and user that started
// it: another's stop, update or discard finds nothing and leaves it as it
// was, for its owner to stop.
TEST_F(Arm4Handlers, CallsOnAnotherProcesssHandleLeaveItStarted) {
    Registered();
    auto parent = ParentBytes();
    // Builds the origin of a request from a process and a user number. The two strangers below
    // differ from the owner in one of them each, so both must match.
    auto from = [](int32_t pid, uint32_t uid) {
        TArmRequestOrigin origin;
        origin.peer = {true, pid, uid};
        return origin;
    };
    const TArmRequestOrigin owner = from(100, 1000);
    const struct {
        const char* who;
        TArmRequestOrigin origin;
    } others[] = {{"another process of the user", from(101, 1000)},
                  {"another user's process of that number", from(100, 1001)}};
    int64_t handle = 0;
    {
        // The origin applies to the calls made while the scope object lives. The braces end it
        // before the next origin is set.
        const CRequestOriginScope scope(owner);
        handle = Start(*StartRequest(&parent)).Handle();
    }
    ASSERT_NE(handle, kUnmeasured);
    for (const auto& other : others) {
        SCOPED_TRACE(other.who);
        // The counter runs on for the whole process, so the difference is compared: update, stop
        // and discard make 3.
        const long refused = ForeignHandleRequests();
        const CRequestOriginScope scope(other.origin);
        EXPECT_EQ(Update(handle, true), -50003);
        EXPECT_EQ(Stop(handle), -50003);
        EXPECT_EQ(Discard(handle), -50003);
        EXPECT_EQ(ForeignHandleRequests() - refused, 3);
        EXPECT_TRUE(Drain().empty());
    }
    {
        // The owner's stop succeeds after six refused calls and gives one record, so the strangers
        // changed nothing.
        const CRequestOriginScope scope(owner);
        EXPECT_EQ(Stop(handle), 0);
        EXPECT_EQ(Drain().size(), 1u);
        EXPECT_EQ(Stop(handle), -50003) << "stopped once";
    }
    EXPECT_EQ(Discard(handle), -50003) << "gone for everyone";
}

TEST_F(Arm4Handlers, StopApplicationAbortsOnlyItsTransactions) {
    Registered();
    ASSERT_EQ(StartApp(app, instance + 1, "inst2"), 0);
    auto parent = ParentBytes();
    std::vector<int64_t> mine;
    for (int i = 0; i < 3; ++i) mine.push_back(Start(*StartRequest(&parent)).Handle());
    auto m = StartRequest(&parent);
    // Same class and parent, but the request is moved to the second instance, which is what
    // separates this transaction from the three before.
    m->app_instance_handle = instance + 1;
    int64_t other = Start(*m).Handle();
    ASSERT_NE(other, kUnmeasured);

    TArm4StopApplication stop{};
    stop.app_instance_handle = instance;
    Reply r;
    ids->arm_stop_application(stop, r.r);
    EXPECT_EQ(r.r.rc, 0);
    // Stopping the instance removed its three transactions without completed records: they are
    // aborted, not stopped.
    for (int64_t h : mine) EXPECT_EQ(Stop(h), -50003);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Stop(other), 0);
    EXPECT_EQ(Drain().size(), 1u);
    // The instance itself is gone too, so stopping it again answers -50003.
    ids->arm_stop_application(stop, r.r);
    EXPECT_EQ(r.r.rc, -50003);
}

TEST_F(Arm4Handlers, FullStartedTreeDropsTheLeastRecentlyUsed) {
    Registered();
    TSAVLTree& started = *ids->VArm4StartedTransactionList;
    const long size = started.getMaxSize();
    // Leaves room for two more entries and lets one be removed at a time. The first start is the
    // one dropped if nothing older is in the tree, so a transaction left behind by another test
    // would change the outcome.
    started.setMaxSize(started.getSize() + 2);
    started.setRemoveCount(1);
    auto parent = ParentBytes();
    int64_t first = Start(*StartRequest(&parent)).Handle();
    int64_t second = Start(*StartRequest(&parent)).Handle();
    // The tree belongs to the shared server, so its real limit is put back before the checks.
    started.setMaxSize(size);
    EXPECT_EQ(Stop(first), -50003);
    EXPECT_EQ(Stop(second), 0);
    Drain();
}

TEST_F(Arm4Handlers, GeneratedCorrelatorServesAsParent) {
    Registered();
    auto parent = ParentBytes();
    auto g = Zeroed<TArm4GenerateCorrelator>();
    g->app_instance_handle = instance;
    std::memcpy(g->tran_id, tran.data(), 16);
    g->parent_present = 1;
    std::memcpy(g->parent_correlator, parent.data(), ARM4_CORRELATOR_FIELD);
    Reply gen;
    // Generating uses the same class, instance and parent lookups as a start but answers with a
    // correlator alone and leaves nothing to stop.
    ids->arm_generate_correlator(*g, gen.r, ArmSelf());
    ASSERT_EQ(gen.r.rc, 0);
    CArmCorrelator generated = gen.Correlator(8);
    EXPECT_EQ(generated.get_VFormat(), 0xCC);
    EXPECT_FALSE(generated.isIgnoreCorrelator());
    // The same UUID that a start without user and context would get.
    EXPECT_EQ(Bytes(generated.get_VHostUUID()), TransactionUUID("", nullptr));
    EXPECT_TRUE(Drain().empty());

    // Takes the raw bytes from the generate reply and sends them unchanged as the parent of a real
    // start. Policy 7 must come through both steps: parent to generated, generated to child.
    std::string bytes = gen.CorrelatorBytes(8);
    Reply child = Start(*StartRequest(&bytes));
    ASSERT_NE(child.Handle(), kUnmeasured);
    EXPECT_EQ(child.Correlator(16).get_VPolicyID(), 7);
    // The temporary transaction of the generation is gone: its handle was
    // the one before the child's.
    EXPECT_EQ(Stop(child.Handle() - 1), -50003);
    EXPECT_EQ(Discard(child.Handle()), 0);

    std::memcpy(g->tran_id, Id("unknown-class").data(), 16);
    // gen still holds the good correlator of before, so finding an ignore correlator afterwards
    // shows that the failing call overwrote it.
    ids->arm_generate_correlator(*g, gen.r, ArmSelf());
    EXPECT_EQ(gen.r.rc, -50000);
    EXPECT_TRUE(gen.Correlator(8).isIgnoreCorrelator());
}

TEST_F(Arm4Handlers, ReportQueuesACompletedRecord) {
    Registered();
    auto parent = ParentBytes();
    auto m = Zeroed<TArm4ReportTransaction>();
    m->app_instance_handle = instance;
    std::memcpy(m->tran_id, tran.data(), 16);
    m->status = 2;
    // Nanoseconds here but milliseconds in stop_time. 1500000000 ns are 1500 ms, so the start is
    // expected at 1700000000123 - 1500 = 1699999998623 ms.
    m->response_time = 1500000000LL;  // 1.5 s
    m->stop_time = 1700000000123LL;   // ms since 1970
    m->parent_present = 1;
    std::memcpy(m->parent_correlator, parent.data(), ARM4_CORRELATOR_FIELD);
    Reply r;
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    ASSERT_EQ(r.r.rc, 0);
    std::vector<CCompletedTransaction> done = Drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].get_VStatus(), 2);
    EXPECT_EQ(Ms(done[0].get_VResponseTime()), 1500u);
    EXPECT_EQ(Ms(done[0].get_VStartTime()), 1700000000123ULL - 1500);
    EXPECT_EQ(Bytes(done[0].getTransactionUUID()), TransactionUUID("", nullptr));
    ASSERT_NE(done[0].get_VParentCorrelator(), nullptr);

    // A response longer than the time since 1970 starts at 0.
    m->stop_time = 1000;
    // The stop lies 1000 ms after 1970 and the response takes 5000 ms. The start would be -4000 ms
    // and is held at 0, while the response time keeps its full length.
    m->response_time = 5000000000LL;
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    done = Drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Ms(done[0].get_VStartTime()), 0u);
    EXPECT_EQ(Ms(done[0].get_VResponseTime()), 5000u);

    // A current correlator of its own is used as it came, unless badly formed.
    m->current_present = 1;
    // The parent's bytes double as the report's own correlator, so policy 7 in the record shows
    // that they were used and not replaced by a new one.
    std::memcpy(m->current_correlator, parent.data(), ARM4_CORRELATOR_FIELD);
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    done = Drain();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_NE(done[0].get_VCorrelator(), nullptr);
    EXPECT_EQ(done[0].get_VCorrelator()->get_VPolicyID(), 7);
    // The format is right, but the length 0x7FFF goes beyond the field. The report is answered
    // with 0 and dropped, although its parent is still a good one.
    std::string bad = ParentBytes(kServer, 0xCC, 0x7FFF);
    std::memcpy(m->current_correlator, bad.data(), ARM4_CORRELATOR_FIELD);
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    EXPECT_EQ(r.r.rc, 0);
    EXPECT_TRUE(Drain().empty());

    // Without a current correlator and without a parent, no policy: nothing.
    m->current_present = 0;
    m->parent_present = 0;
    // Now the report counts as an edge, and no policy matches this application.
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    EXPECT_EQ(r.r.rc, 0);
    EXPECT_TRUE(Drain().empty());
    std::memcpy(m->tran_id, Id("unknown-class").data(), 16);
    ids->arm_report_transaction(*m, r.r, ArmSelf());
    EXPECT_EQ(r.r.rc, -50000);
}

TEST_F(Arm4Handlers, EdgeMatchingAPolicyCarriesIt) {
    ASSERT_EQ(RegisterApp(app, "edgeshop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "checkout"), 0);
    ASSERT_EQ(StartApp(app, instance), 0);
    // The first number is the policy ID and the second the pattern ID, as the correlator below
    // shows. The texts are the transaction name and then the application name.
    const CPattern p = policytest::Pattern(31, 310, 310, "checkout", "edgeshop");
    const TMonitorSettings s = policytest::Settings(false, false);
    CMonitorSettings settings(&s);
    CEdgePolicy policy(&p, &settings);
    // Policies are added to a manager that all tests share, so this one is taken out again at the
    // end; otherwise it would still be there for later edge starts.
    ASSERT_EQ(CEdgePolicyManager::GetInstance()->AddEdgePolicy(&policy), 0);

    Reply r = Start(*StartRequest(nullptr, "dave"));
    ASSERT_EQ(r.r.rc, 0);
    ASSERT_NE(r.Handle(), kUnmeasured);
    CArmCorrelator c = r.Correlator(16);
    EXPECT_FALSE(c.isIgnoreCorrelator());
    EXPECT_EQ(c.get_VPolicyID(), 31);
    EXPECT_EQ(c.get_VPatternID(), 310);
    EXPECT_EQ(Bytes(c.get_VHostUUID()), TransactionUUID("dave", nullptr));
    // An edge has no parent to inherit from, so the management server comes from this process's
    // own setting.
    EXPECT_EQ(Bytes(c.get_VManagementServerUUID()), Bytes(CUUID(kServer)));
    EXPECT_EQ(Stop(r.Handle(), 1), 0);
    std::vector<CCompletedTransaction> done = Drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].get_VCorrelator()->get_VPolicyID(), 31);
    // An edge begins its chain, so its record has a correlator of its own but no parent.
    EXPECT_EQ(done[0].get_VParentCorrelator(), nullptr);
    CEdgePolicyManager::GetInstance()->RemoveEdgePolicy(31);
}

namespace {

// A two-byte host-order length and the text.
std::string Lv(const std::string& text) {
    uint16_t n = static_cast<uint16_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&n), 2) + text;
}

}  // namespace

TEST_F(Arm4Handlers, TextsAndInstanceDataOfARecord) {
    // Shop in G1, instance node7, Region=EU, context Port=8080; the class
    // with identity URII empty (left out) and contexts URI blank, Lang.
    auto m = Zeroed<TArm4RegisterApplication>();
    std::strcpy(m->app_name, "Shop");
    std::memcpy(m->app_id, app.data(), 16);
    m->subbuffer_flags = 0x800;
    // Port is in the first list and so is a context name, whose value comes with the instance.
    // Region and EU are a name and value pair fixed at registration.
    std::string area = Area({"Port"}) + Area({"Region", "EU"});
    std::memcpy(m->identity, area.data(), area.size());
    Reply r;
    ids->arm_register_application(*m, r.r);
    ASSERT_EQ(r.r.rc, 0);
    auto t = Zeroed<TArm4RegisterTransaction>();
    std::memcpy(t->app_id, app.data(), 16);
    std::strcpy(t->tran_name, "buy");
    std::memcpy(t->tran_id, tran.data(), 16);
    t->subbuffer_flags = 0x2000;
    // Contexts URI and Lang get their values with each start. The identity pairs are URII with a
    // single blank, which counts as empty, and Kind with web.
    std::string tarea = Area({"URI", "Lang"}) + Area({"URII", " ", "Kind", "web"});
    std::memcpy(t->identity, tarea.data(), tarea.size());
    ids->arm_register_transaction(*t, r.r);
    ASSERT_EQ(r.r.rc, 0);
    std::vector<std::string> port = {"8080"};
    auto sa = Zeroed<TArm4StartApplication>();
    std::memcpy(sa->app_id, app.data(), 16);
    std::strcpy(sa->group_name, "G1");
    std::strcpy(sa->instance_name, "node7");
    sa->app_instance_handle = instance;
    sa->subbuffer_flags = 0x1000;
    std::string pa = Area(port);
    std::memcpy(sa->context_values, pa.data(), pa.size());
    ids->arm_start_application(*sa, r.r);
    ASSERT_EQ(r.r.rc, 0);

    auto parent = ParentBytes();
    // Assigned by position: the blank goes to URI and "de" to Lang.
    std::vector<std::string> context = {" ", "de"};
    Reply s = Start(*StartRequest(&parent, "erin", &context));
    ASSERT_NE(s.Handle(), kUnmeasured);
    ASSERT_EQ(Stop(s.Handle()), 0);
    std::vector<CCompletedTransaction> done = Drain();
    ASSERT_EQ(done.size(), 1u);
    // Application, group and instance are joined by ##; identity pairs follow #i# and context
    // pairs follow #c#.
    EXPECT_STREQ(done[0].get_VApplicationName().get_name(), "Shop##G1##node7#i#Region=EU#c#Port=8080");
    // URII and URI have empty values and are left out of the text, though they still count as
    // properties in the instance data below.
    EXPECT_STREQ(done[0].get_VTransactionName().get_name(), "buy#i#Kind=web#c#Lang=de");
    ASSERT_NE(done[0].get_VTransactionDetail(), nullptr);
    EXPECT_STREQ(done[0].get_VTransactionDetail(), "buy");

    TInstanceDescription d;
    ASSERT_EQ(CPolicyServices::Get().GetTransactionInstanceData(done[0], d), 0);
    EXPECT_STREQ(d.appGroup.get_name(), "G1");
    EXPECT_STREQ(d.appInstance.get_name(), "node7");
    EXPECT_STREQ(d.userName.get_name(), "erin");
    // Identity properties come first and context properties after them, so index 1 is Port.
    ASSERT_EQ(d.appPropertyNames.size(), 2u);
    EXPECT_STREQ(d.appPropertyNames[1].get_name(), "Port");
    EXPECT_STREQ(d.appPropertyValues[1].get_name(), "8080");
    // All four names are listed, with or without a value: URII and Kind from the identity, then
    // URI and Lang from the context at indexes 2 and 3.
    ASSERT_EQ(d.transPropertyNames.size(), 4u);
    EXPECT_STREQ(d.transPropertyNames[2].get_name(), "URI");
    EXPECT_STREQ(d.transPropertyValues[3].get_name(), "de");

    // A journal entry whose count of context values is not what it holds:
    // the values taken are bounded by both.
    const std::string bytes = done[0].ToJournal();
    // Two counts of 2 in a row, each four bytes with the high byte first. The explicit length is
    // needed because the pattern begins with a NUL.
    const std::string counts("\0\0\0\2\0\0\0\2", 8);
    const size_t at = bytes.find(counts);
    ASSERT_NE(at, std::string::npos);
    for (const uint32_t count : {0u, 1u, 3u, 0x7FFFFFFFu}) {
        std::string damaged = bytes;
        // Overwrites the first count alone, high byte first: 3 becomes 00 00 00 03 and 0x7FFFFFFF
        // becomes 7F FF FF FF. The values behind it stay as they were.
        for (int b = 0; b < 4; ++b) damaged[at + b] = static_cast<char>((count >> (24 - 8 * b)) & 0xFF);
        CCompletedTransaction replayed;
        ASSERT_TRUE(replayed.FromJournal(damaged)) << count;
        TInstanceDescription bounded;
        ASSERT_EQ(CPolicyServices::Get().GetTransactionInstanceData(replayed, bounded), 0) << count;
        // The number of properties follows the class and not the damaged count, so it stays 4 and
        // a value that was not taken reads as empty.
        ASSERT_EQ(bounded.transPropertyValues.size(), 4u) << count;
        EXPECT_STREQ(bounded.transPropertyValues[2].get_name(), d.transPropertyValues[2].get_name()) << count;
        // Lang is the second context value. A count of 0 or 1 does not reach it; 2 or more does,
        // and a count beyond the two values present takes no more than those.
        EXPECT_STREQ(bounded.transPropertyValues[3].get_name(), count >= 2 ? "de" : "") << count;
    }

    // Once the class is gone the record keeps no texts and the lookup fails.
    TArm4DestroyApplication destroy{};
    std::memcpy(destroy.app_id, app.data(), 16);
    ids->arm_destroy_application(destroy, r.r);
    CCompletedTransaction later(done[0]);
    // Emptied so that a text filled in by mergeProperties() would be seen.
    later.set_VApplicationName(TArmName(""));
    ids->mergeProperties(later);
    EXPECT_STREQ(later.get_VApplicationName().get_name(), "");
    TInstanceDescription none;
    EXPECT_EQ(CPolicyServices::Get().GetTransactionInstanceData(done[0], none), -50000);
}

// A record's texts and a start's UUID are built once for a class and an
// instance: each case changes the registrations between two measured
// pairs of the same class, and the second pair must carry what the
// registrations say then (and its own context value, never the first's).
TEST_F(Arm4Handlers, TheTextsAndUUIDOfAStartFollowTheRegistrationsBetweenTwoPairs) {
    struct Case {
        const char* name;
        // Step names are compared in the loop below. A step that matches none of its three named
        // branches starts an instance, "inst2" for "start inst2" and "inst1" otherwise.
        std::vector<std::string> change;  // what happens between the pairs
        const char* secondApp;
        const char* secondTran;
    } cases[] = {
        {"nothing", {}, "shop##group1##inst1", "buy#c#Lang=fr"},
        {"instance started again", {"stop instance", "start inst2"}, "shop##group1##inst2", "buy#c#Lang=fr"},
        {"application registered again",
         {"destroy application", "register shop2 and sell", "start inst1"},
         "shop2##group1##inst1",
         "sell#c#Lang=fr"},
    };
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    auto parent = ParentBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh IDs and a new handle for each case, so that nothing a former case registered can
        // serve this one.
        app = Id("app" + test + c.name);
        tran = Id("tran" + test + c.name);
        ++instance;
        ASSERT_EQ(RegisterApp(app, "shop"), 0);
        ASSERT_EQ(RegisterTran(app, tran, "buy", {"Lang"}), 0);
        ASSERT_EQ(StartApp(app, instance), 0);
        // Runs one start and stop and returns the application and transaction texts of its record.
        // It has to use EXPECT, as it returns a value, and gives two empty strings when no record
        // came.
        auto pair = [&](const std::vector<std::string>& context) {
            Reply r = Start(*StartRequest(&parent, nullptr, &context));
            EXPECT_NE(r.Handle(), kUnmeasured);
            // The expected UUID is computed from the instance registered at this moment. After a
            // restart it contains the new instance's UUID, so a kept UUID of the old one would
            // fail here.
            EXPECT_EQ(Bytes(r.Correlator(16).get_VHostUUID()), TransactionUUID("", &context));
            EXPECT_EQ(Stop(r.Handle()), 0);
            std::vector<CCompletedTransaction> done = Drain();
            EXPECT_EQ(done.size(), 1u);
            return done.empty() ? std::pair<std::string, std::string>()
                                : std::make_pair(std::string(done[0].get_VApplicationName().get_name()),
                                                 std::string(done[0].get_VTransactionName().get_name()));
        };
        const std::vector<std::string> de = {"de"}, fr = {"fr"};
        const auto first = pair(de);
        EXPECT_EQ(first.first, "shop##group1##inst1");
        EXPECT_EQ(first.second, "buy#c#Lang=de");
        for (const std::string& step : c.change) {
            // Starts out zeroed, so the steps that go through the helpers and never touch it pass
            // the code check at the end of the loop.
            Reply r;
            if (step == "stop instance") {
                TArm4StopApplication m{};
                m.app_instance_handle = instance;
                ids->arm_stop_application(m, r.r);
            } else if (step == "destroy application") {
                TArm4DestroyApplication m{};
                std::memcpy(m.app_id, app.data(), 16);
                ids->arm_destroy_application(m, r.r);
            } else if (step == "register shop2 and sell") {
                ASSERT_EQ(RegisterApp(app, "shop2"), 0);
                // Destroying the application also removed its class, so the class has to be
                // registered again, here under a new name but with the same ID.
                ASSERT_EQ(RegisterTran(app, tran, "sell", {"Lang"}), 0);
            } else {
                ASSERT_EQ(StartApp(app, instance, step == "start inst2" ? "inst2" : "inst1"), 0);
            }
            EXPECT_EQ(r.r.rc, 0) << step;
        }
        // Sends "fr" where the first pair sent "de", so a reused transaction text would show the
        // wrong language.
        const auto second = pair(fr);
        EXPECT_EQ(second.first, c.secondApp);
        EXPECT_EQ(second.second, c.secondTran);
    }
}

// A start whose class was matched before takes the policies' answer of
// now: each update, removal and addition between two starts of the same
// class changes whether and under which policy the next one is measured.
TEST_F(Arm4Handlers, APolicyChangeBetweenTwoStartsOfAClassGivesTheNewAnswer) {
    ASSERT_EQ(RegisterApp(app, "edgeshop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "checkout"), 0);
    ASSERT_EQ(StartApp(app, instance), 0);
    CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();
    const TMonitorSettings s = policytest::Settings(false, false);
    CMonitorSettings settings(&s);
    // All three patterns name the same application. The first fits the class by its plain name,
    // the second names another transaction under the same policy ID 51, and the third fits
    // "checkout" through "check.*".
    const CPattern matches = policytest::Pattern(51, 510, 510, "checkout", "edgeshop");
    const CPattern other = policytest::Pattern(51, 511, 511, "refund", "edgeshop");
    const CPattern second = policytest::Pattern(52, 520, 520, "check.*", "edgeshop");
    const CEdgePolicy first(&matches, &settings), elsewhere(&other, &settings), next(&second, &settings);
    struct Step {
        const char* name;
        // Returns the code of the policy manager; the step without a change returns 0 as a long,
        // the type the function object expects.
        std::function<long()> change;
        long policy;  // 0: not measured
    } steps[] = {
        {"added", [&] { return policies->AddEdgePolicy(&first); }, 51},
        {"the same again", [] { return 0L; }, 51},
        {"updated to another class", [&] { return policies->UpdateEdgePolicy(&elsewhere); }, 0},
        {"updated back", [&] { return policies->UpdateEdgePolicy(&first); }, 51},
        {"removed", [&] { return policies->RemoveEdgePolicy(51); }, 0},
        {"another added", [&] { return policies->AddEdgePolicy(&next); }, 52},
        {"that one removed", [&] { return policies->RemoveEdgePolicy(52); }, 0},
    };
    // The steps build on each other, each starting from the policies the one before left. The last
    // one removes the remaining policy.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(step.change(), 0);
        Reply r = Start(*StartRequest(nullptr));
        ASSERT_EQ(r.r.rc, 0);
        if (step.policy == 0) {
            EXPECT_EQ(r.Handle(), kUnmeasured);
            // Nothing was started, so there is neither a policy ID to compare nor a handle to
            // discard.
            continue;
        }
        ASSERT_NE(r.Handle(), kUnmeasured);
        EXPECT_EQ(r.Correlator(16).get_VPolicyID(), step.policy);
        EXPECT_EQ(Discard(r.Handle()), 0);
    }
}

TEST_F(Arm4Handlers, EdgeOfAPatternPolicyCarriesItsDescriptionBlock) {
    ASSERT_EQ(RegisterApp(app, "blockshop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "pay"), 0);
    ASSERT_EQ(StartApp(app, instance), 0);
    const CPattern p = policytest::Pattern(41, 410, 410, "pay", "blockshop");
    // The first flag is true here, unlike in the other edge tests.
    const TMonitorSettings st = policytest::Settings(true, false);
    CMonitorSettings settings(&st);
    CEdgePolicy policy(&p, &settings);
    ASSERT_EQ(CEdgePolicyManager::GetInstance()->AddEdgePolicy(&policy), 0);
    // A process-wide setting that the cases change, so it is read first and written back at the
    // end.
    const long level = CEUInfo::getSaveTransStringsLevel();
    char host[256] = {};
    // The expected host is asked from the engine's own setting, so the comparison does not depend
    // on the machine.
    CEUInfo::GetEndPointUTF8(host, sizeof host);

    // With the same policy and request, level 0 gives a record without extended metrics and level
    // 1 gives the description block.
    struct Case {
        long level;
        bool block;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CEUInfo::setSaveTransStringsLevel(c.level);
        Reply r = Start(*StartRequest(nullptr, "fred"));
        ASSERT_NE(r.Handle(), kUnmeasured);
        ASSERT_EQ(Stop(r.Handle()), 0);
        std::vector<CCompletedTransaction> done = Drain();
        ASSERT_EQ(done.size(), 1u);
        // The metrics pointer may be null, which a std::string cannot be built from, hence the
        // empty literal in its place.
        std::string got(done[0].get_VExtendedMetrics() ? done[0].get_VExtendedMetrics() : "",
                        static_cast<size_t>(done[0].get_VExtendedMetricsLength()));
        if (!c.block) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // A resource name, a byte with the number of pairs and then the pairs, each text behind
        // its two-byte length. The 6 must match the labels that follow: host, user, application,
        // group, instance and transaction.
        const std::string expected = Lv("com.norvale.kestrana.quelda.arm.resource.ArmMetricsResource") +
                                     std::string(1, '\x06') + Lv("L_Host") + Lv(host) + Lv("L_User") + Lv("fred") +
                                     Lv("L_App") + Lv("blockshop") + Lv("L_AppGroup") + Lv("group1") +
                                     Lv("L_AppInst") + Lv("inst1") + Lv("L_Trans") + Lv("pay");
        EXPECT_EQ(got, expected);
    }
    // A diagnostic detail at the stop replaces the block.
    Reply r = Start(*StartRequest(nullptr, "fred"));
    // The level is still 1 from the last case, so a block would be written if the detail did not
    // take its place.
    ASSERT_EQ(Stop(r.Handle(), 0, "why"), 0);
    std::vector<CCompletedTransaction> done = Drain();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(std::string(done[0].get_VExtendedMetrics(), done[0].get_VExtendedMetricsLength()), "why");
    CEUInfo::setSaveTransStringsLevel(level);
    CEdgePolicyManager::GetInstance()->RemoveEdgePolicy(41);
}

namespace {

// Words of a stop or report that come from another process: a status no
// ARM 4.0 status names is refused (the transaction stays started), and
// times at the limits of their fields saturate instead of overflowing.
TEST_F(Arm4Handlers, WordsFromOtherProcessesAreCheckedBeforeUse) {
    Registered();
    auto parent = ParentBytes();
    // One row is either a stop after a real start or a report. The two times are used for reports
    // alone, and completed is the number of records expected in the queue.
    struct TRow {
        const char* what;
        bool report;  // a report, else a stop after a start
        int32_t status;
        int64_t stopTime;
        int64_t responseTime;
        int32_t rc;
        size_t completed;
    };
    // The statuses 0 to 3 pass; 4, 39 and the negative ones are refused with -1202 and complete
    // nothing. Extreme times are accepted and still give one record.
    const TRow rows[] = {
        {"stop, status 39", false, 39, 0, 0, -1202, 0},
        {"stop, status -1", false, -1, 0, 0, -1202, 0},
        {"stop, status 4", false, 4, 0, 0, -1202, 0},
        {"stop, status unknown (3)", false, 3, 0, 0, 0, 1},
        {"report, status 39", true, 39, 1700000000123LL, 1000, -1202, 0},
        {"report, status INT32_MIN", true, INT32_MIN, 1700000000123LL, 1000, -1202, 0},
        {"report, stop time INT64_MAX", true, 0, INT64_MAX, 1000, 0, 1},
        {"report, stop time INT64_MIN", true, 1, INT64_MIN, 1000, 0, 1},
        {"report, response INT64_MIN", true, 2, 1700000000123LL, INT64_MIN, 0, 1},
        {"report, response INT64_MAX", true, 3, -1, INT64_MAX, 0, 1},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.report) {
            Reply r = Start(*StartRequest(&parent));
            ASSERT_NE(r.Handle(), kUnmeasured);
            EXPECT_EQ(Stop(r.Handle(), row.status), row.rc);
            // Counted before the second stop, which for a refused row completes the transaction
            // and adds a record of its own.
            EXPECT_EQ(Drain().size(), row.completed);
            // A refused stop leaves the transaction to a stop that is well formed.
            EXPECT_EQ(Stop(r.Handle(), 0), row.rc == 0 ? -50003 : 0);
            // Takes out the record of that second stop so that the next row counts from an empty
            // queue.
            Drain();
            continue;
        }
        auto m = Zeroed<TArm4ReportTransaction>();
        m->app_instance_handle = instance;
        std::memcpy(m->tran_id, tran.data(), 16);
        m->status = row.status;
        m->stop_time = row.stopTime;
        m->response_time = row.responseTime;
        m->parent_present = 1;
        std::memcpy(m->parent_correlator, parent.data(), ARM4_CORRELATOR_FIELD);
        Reply r;
        ids->arm_report_transaction(*m, r.r, ArmSelf());
        EXPECT_EQ(r.r.rc, row.rc);
        EXPECT_EQ(Drain().size(), row.completed);
    }
}

}  // namespace

// Starts find their registrations as the last registration call left them,
// however many class and instance pairs were started before.
TEST_F(Arm4Handlers, StartsFollowEveryRegistrationCallOfTheirPairs) {
    ASSERT_EQ(RegisterApp(app, "shop"), 0);
    ASSERT_EQ(RegisterTran(app, tran, "buy"), 0);
    auto parent = ParentBytes();
    // The first handle is kept apart, because startOf overwrites the member instance, which
    // StartRequest() reads.
    const int64_t first = instance;
    constexpr int kInstances = 150;
    // Starts on the given instance and returns the code of the start. A measured transaction is
    // stopped and its record taken out at once, so the calls do not influence each other's counts.
    auto startOf = [&](int64_t handle) {
        instance = handle;
        Reply r = Start(*StartRequest(&parent));
        if (r.r.rc == 0) {
            EXPECT_EQ(Stop(r.Handle()), 0);
            EXPECT_EQ(Drain().size(), 1u);
        }
        return r.r.rc;
    };
    for (int i = 0; i < kInstances; ++i) ASSERT_EQ(StartApp(app, first + i), 0);
    // The second round repeats pairs that were all started once before, with 149 other pairs in
    // between.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kInstances; ++i) ASSERT_EQ(startOf(first + i), 0) << i;
    // Stops the odd instances and keeps the even ones, so neighbouring handles must give different
    // answers afterwards.
    for (int i = 1; i < kInstances; i += 2) {
        TArm4StopApplication m{};
        m.app_instance_handle = first + i;
        Reply r;
        ids->arm_stop_application(m, r.r);
        ASSERT_EQ(r.r.rc, 0);
    }
    // Odd handles now answer -50002, the code of an unknown instance, although each of them was
    // started twice before; even ones still work.
    for (int i = 0; i < kInstances; ++i) EXPECT_EQ(startOf(first + i), i % 2 ? -50002 : 0) << i;
    // An instance registered again under its old handle must be found again, whatever was answered
    // for it a moment ago.
    ASSERT_EQ(StartApp(app, first + 1), 0);
    EXPECT_EQ(startOf(first + 1), 0);

    TArm4DestroyApplication destroy{};
    std::memcpy(destroy.app_id, app.data(), 16);
    Reply r;
    ids->arm_destroy_application(destroy, r.r);
    EXPECT_EQ(r.r.rc, 0);
    // Takes every seventh handle, which covers odd and even ones. The answer is -50000 for both
    // kinds, since the class went with the application.
    for (int i = 0; i < kInstances; i += 7) EXPECT_EQ(startOf(first + i), -50000) << i;
}

// ARM 4.0 requests to a real engine process over its queues.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "tests/support/ArmTestClient.h"
#include "engine/model/CArmCorrelator.h"
#include "tests/support/RunningEngineTest.h"

namespace {

// Drives a running engine through the ARM 4.0 calls and checks the return codes, IDs, handles and
// correlators it answers with. The fixture's builders fill requests around one application ID, one
// transaction ID and one instance handle, and the tests alter single fields from there. Each test
// first registers the application, then the transaction, then starts the instance, because later
// requests refer to all three. Call sends a request and takes its reply, while stops that must go
// unanswered are sent on their own. The engine keeps its state between calls, so expected handle
// numbers and call counts depend on the order of the requests before them.
constexpr int64_t kUnmeasured = 0x7FFFFFFFFFFFFFFFLL;
// The UUIDs of the standard command line.
const char kServer[] = "0123456789ABCDEF0123456789ABCDEF";
// The first input to the digest in TransactionUUID, so the expected UUID holds only for an engine
// started with this agent.
const char kAgent[] = "FEDCBA9876543210FEDCBA9876543210";

// Packs a list as NUL-terminated strings closed by one more NUL: {"node"} becomes "node\0\0" and
// an empty list is a single NUL. The result holds NULs inside, so callers copy it by size and not
// as a C string.
std::string Area(const std::vector<std::string>& strings) {
    std::string out;
    for (const std::string& s : strings) out += s + '\0';
    return out + '\0';
}

// The IDs and the instance handle are members, so requests built separately agree on them and
// TransactionUUID can hash the same values.
class Arm4Requests : public RunningEngineTest {
protected:
    TArmReplyMessage Call(const TArmMessage& msg) {
        TArmReplyMessage reply;
        // The fill keeps an unwritten reply from passing for a success: rc would not read as 0 if
        // the call failed or the engine left it alone.
        std::memset(&reply, 0x5A, sizeof reply);
        EXPECT_EQ(client.Call(msg, reply), 0);
        return reply;
    }
    // The length is given because an ID is 16 raw bytes and may contain a NUL.
    static std::string Id(const TArmReplyMessage& r) {
        return std::string(reinterpret_cast<const char*>(r.data.id), 16);
    }
    // The offset counts from 8 bytes before the data bytes: 16 reads from bytes[8], where a
    // started transaction's correlator lies, and 8 reads from bytes[0], where a generated one
    // does.
    static CArmCorrelator Correlator(const TArmReplyMessage& r, int at) {
        return CArmCorrelator(reinterpret_cast<const char*>(r.data.bytes + at - 8));
    }

    TArmMessage RegisterApp() {
        TArmMessage m = ArmTestClient::Request(ARM_REGISTERAPPLICATION);
        TArm4RegisterApplication& p = m.messages.registerApplication;
        std::strcpy(p.app_name, "shop");
        std::memcpy(p.app_id, app.data(), 16);
        p.subbuffer_flags = 0x800;
        // Two lists back to back, 6 and 13 bytes with their NULs, 19 in all.
        std::string area = Area({"node"}) + Area({"Vendor", "Acme"});
        std::memcpy(p.identity, area.data(), area.size());
        return m;
    }
    TArmMessage RegisterTran() {
        TArmMessage m = ArmTestClient::Request(ARM_REGISTERTRANSACTION);
        TArm4RegisterTransaction& p = m.messages.registerTransaction;
        std::memcpy(p.app_id, app.data(), 16);
        std::strcpy(p.tran_name, "buy");
        std::memcpy(p.tran_id, tran.data(), 16);
        p.subbuffer_flags = 0x2000;
        // The second list is empty but still needs its closing NUL, which makes the area "region"
        // and three NULs.
        std::string area = Area({"region"}) + Area({});
        std::memcpy(p.identity, area.data(), area.size());
        return m;
    }
    // The caller chooses the instance handle and the engine echoes it. The group, instance and
    // context strings here are repeated in TransactionUUID, so a change must be made in both
    // places.
    TArmMessage StartApp() {
        TArmMessage m = ArmTestClient::Request(ARM_STARTAPPLICATION);
        TArm4StartApplication& p = m.messages.startApplication;
        std::memcpy(p.app_id, app.data(), 16);
        std::strcpy(p.group_name, "group1");
        std::strcpy(p.instance_name, "inst1");
        p.app_instance_handle = instance;
        p.subbuffer_flags = 0x1000;
        std::string area = Area({"n1"});
        std::memcpy(p.context_values, area.data(), area.size());
        return m;
    }
    // A null parent leaves the correlator out. Otherwise a full ARM4_CORRELATOR_FIELD is copied,
    // so the string must be at least that long. The user and context value are inputs to
    // TransactionUUID as well.
    TArmMessage StartTran(const std::string* parent) {
        TArmMessage m = ArmTestClient::Request(ARM_STARTTRANSACTION);
        TArm4StartTransaction& p = m.messages.startTransaction;
        p.app_instance_handle = instance;
        std::memcpy(p.tran_id, tran.data(), 16);
        if (parent) {
            p.parent_present = 1;
            std::memcpy(p.parent_correlator, parent->data(), ARM4_CORRELATOR_FIELD);
        }
        p.subbuffer_flags = 0x1 | 0x4000;
        std::strcpy(p.user_name, "alice");
        std::string area = Area({"eu"});
        std::memcpy(p.context_values, area.data(), area.size());
        return m;
    }
    TArmMessage Stop(int64_t handle, int32_t status) {
        TArmMessage m = ArmTestClient::Request(ARM_STOPTRANSACTION);
        m.messages.stopTransaction.start_handle = handle;
        m.messages.stopTransaction.status = status;
        return m;
    }
    // The field starts out all zero, so a small big-endian number needs only its last byte set:
    // 114 goes in byte 1 of the length, and 9 in byte 39 of the policy ID at 36.
    static std::string Parent() {
        std::string bytes(ARM4_CORRELATOR_FIELD, '\0');
        // Built by hand: length 114, format 0xCC, version 3, this engine's
        // management server UUID at 8, policy ID 9 at 36 (big-endian).
        bytes[1] = 114;
        bytes[2] = static_cast<char>(0xCC);
        bytes[4] = 3;
        std::string server = Bytes(CUUID(kServer));
        std::memcpy(&bytes[8], server.data(), 16);
        bytes[39] = 9;
        return bytes;
    }
    // What the engine derives: the instance UUID from the application ID,
    // instance, group, context values and system address; then the
    // transaction UUID from the agent, that, the class, user and context.
    std::string TransactionUUID() const {
        // StartApp sets no system address, yet the digest still takes 280 zero bytes in its place;
        // leaving them out would change the UUID.
        std::string address(280, '\0');
        std::string inst = Md5(app + "inst1" + "group1" + "n1" + address);
        std::string u = Md5(Bytes(CUUID(kAgent)) + inst + tran);
        // User and context are folded in one after the other, each hashed behind the previous
        // digest; hashing "aliceeu" in one step would give another UUID.
        u = Md5(u + "alice");
        return Md5(u + "eu");
    }

    std::string app = Md5("process-app");
    std::string tran = Md5("process-tran");
    int64_t instance = 0x1122334455667788LL;
};

}  // namespace

TEST_F(Arm4Requests, RegisterStartStopGenerateAndReport) {
    TArmReplyMessage r = Call(RegisterApp());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(Id(r), app);

    TArmMessage metric = ArmTestClient::Request(ARM_REGISTERMETRIC);
    std::memcpy(metric.messages.registerMetric.app_id, app.data(), 16);
    std::strcpy(metric.messages.registerMetric.metric_name, "bytes");
    metric.messages.registerMetric.format = 1;
    r = Call(metric);
    ASSERT_EQ(r.rc, 0);
    // The request carries no metric ID, so the engine's own is expected: a digest of the
    // application ID, the name with its NUL (6 bytes), the format byte 1 and three zero bytes. The
    // explicit lengths keep the NULs in the strings.
    EXPECT_EQ(Id(r), Md5(app + std::string("bytes\0", 6) + '\x01' + std::string(2, '\0') + std::string(1, '\0')));

    r = Call(RegisterTran());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(Id(r), tran);
    r = Call(StartApp());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.data.handle, instance);

    // No edge policy: not measured.
    r = Call(StartTran(nullptr));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data.handle, kUnmeasured);
    EXPECT_TRUE(Correlator(r, 16).isIgnoreCorrelator());

    // Below a parent of this management server: handles numbered 1 and 2
    // in their low word (the high word is random: not guessable by others).
    const std::string parent = Parent();
    r = Call(StartTran(&parent));
    ASSERT_EQ(r.rc, 0);
    const int64_t first = r.data.handle;
    EXPECT_EQ(first & 0xFFFFFFFF, 1);
    // Holds only if the high word is not zero and the handle is positive.
    EXPECT_GT(first, 0xFFFFFFFFLL);
    CArmCorrelator child = Correlator(r, 16);
    EXPECT_FALSE(child.isIgnoreCorrelator());
    // The policy ID comes down from the parent, and the sequence value matches the low word of the
    // handle.
    EXPECT_EQ(child.get_VPolicyID(), 9);
    EXPECT_EQ(child.GetInstanceSequenceValue(), 1);
    EXPECT_EQ(Bytes(child.get_VHostUUID()), TransactionUUID());
    TArmReplyMessage second = Call(StartTran(&parent));
    EXPECT_EQ(second.data.handle & 0xFFFFFFFF, 2);
    EXPECT_EQ(Correlator(second, 16).GetInstanceSequenceValue(), 2);

    TArmMessage update = ArmTestClient::Request(ARM_UPDATETRANSACTION);
    update.messages.updateTransaction.start_handle = first;
    update.messages.updateTransaction.subbuffer_flags = 0x4;
    EXPECT_EQ(Call(update).rc, 0);
    EXPECT_EQ(Call(Stop(first & 0xFFFFFFFF, 1)).rc, -50003);  // the number alone is no handle
    // The refused stop just before must not have ended the transaction, so the full handle still
    // works once. After that neither a stop nor an update finds it.
    EXPECT_EQ(Call(Stop(first, 1)).rc, 0);
    EXPECT_EQ(Call(Stop(first, 1)).rc, -50003);
    EXPECT_EQ(Call(update).rc, -50003);
    TArmMessage discard = ArmTestClient::Request(ARM_DISCARDTRANSACTION);
    // The second transaction ends by a discard instead, which uses up its handle just as a stop
    // does.
    discard.messages.discardTransaction.start_handle = second.data.handle;
    EXPECT_EQ(Call(discard).rc, 0);
    EXPECT_EQ(Call(discard).rc, -50003);

    // A generated correlator, parsed and used as a parent.
    TArmMessage gen = ArmTestClient::Request(ARM_GENERATECORRELATOR);
    gen.messages.generateCorrelator.app_instance_handle = instance;
    std::memcpy(gen.messages.generateCorrelator.tran_id, tran.data(), 16);
    gen.messages.generateCorrelator.parent_present = 1;
    std::memcpy(gen.messages.generateCorrelator.parent_correlator, parent.data(), ARM4_CORRELATOR_FIELD);
    r = Call(gen);
    ASSERT_EQ(r.rc, 0);
    CArmCorrelator generated = Correlator(r, 8);
    EXPECT_EQ(generated.get_VFormat(), 0xCC);
    EXPECT_EQ(generated.get_VPolicyID(), 9);
    // Copies the whole field, not just the correlator's own length, because StartTran and the
    // report below read that many bytes.
    std::string generatedBytes(reinterpret_cast<const char*>(r.data.bytes), ARM4_CORRELATOR_FIELD);
    r = Call(StartTran(&generatedBytes));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data.handle & 0xFFFFFFFF, 4);  // the generation took 3
    EXPECT_EQ(Call(Stop(r.data.handle, 2)).rc, 0);

    TArmMessage report = ArmTestClient::Request(ARM_REPORTTRANSACTION);
    TArm4ReportTransaction& rp = report.messages.reportTransaction;
    rp.app_instance_handle = instance;
    std::memcpy(rp.tran_id, tran.data(), 16);
    rp.response_time = 2000000;
    rp.stop_time = 1700000000000LL;
    // The report has no start handle; it passes the generated correlator as the transaction's own,
    // not as a parent.
    rp.current_present = 1;
    std::memcpy(rp.current_correlator, generatedBytes.data(), ARM4_CORRELATOR_FIELD);
    EXPECT_EQ(Call(report).rc, 0);

    // Unknown IDs and handles, each with its code.
    TArmMessage stopApp = ArmTestClient::Request(ARM_STOPAPPLICATION);
    stopApp.messages.stopApplication.app_instance_handle = instance + 1;
    EXPECT_EQ(Call(stopApp).rc, -50003);
    TArmMessage start = StartTran(&parent);
    start.messages.startTransaction.app_instance_handle = instance + 1;
    EXPECT_EQ(Call(start).rc, -50002);
    // The instance handle is still wrong here, so both lookups would fail. The code changes from
    // -50002 to -50000, which shows that the transaction ID is checked first.
    std::memcpy(start.messages.startTransaction.tran_id, app.data(), 16);
    EXPECT_EQ(Call(start).rc, -50000);
    TArmMessage destroy = ArmTestClient::Request(ARM_DESTROYAPPLICATION);
    std::memcpy(destroy.messages.destroyApplication.app_id, tran.data(), 16);
    EXPECT_EQ(Call(destroy).rc, -1100);
    std::memcpy(destroy.messages.destroyApplication.app_id, app.data(), 16);
    EXPECT_EQ(Call(destroy).rc, 0);
    // Destroying the application takes its transaction definitions along: the start fails on the
    // transaction ID, and registering the transaction again fails for want of its application.
    EXPECT_EQ(Call(StartTran(&parent)).rc, -50000);
    EXPECT_EQ(Call(RegisterTran()).rc, -50001);
}

// A stop that asks for no reply gets none, known handle or not: the next
// reply the thread takes is its next request's own.
TEST_F(Arm4Requests, AStopThatAsksForNoReplyLeavesNone) {
    ASSERT_EQ(Call(RegisterApp()).rc, 0);
    ASSERT_EQ(Call(RegisterTran()).rc, 0);
    ASSERT_EQ(Call(StartApp()).rc, 0);
    const std::string parent = Parent();
    const TArmReplyMessage started = Call(StartTran(&parent));
    ASSERT_EQ(started.rc, 0);
    const int64_t handle = started.data.handle;
    // One live handle and one never handed out, so both the success and the failure path must stay
    // silent.
    for (int64_t stopped : {handle, handle + 100}) {
        TArmMessage stop = Stop(stopped, 0);
        stop.messages.stopTransaction.reply_flags = ARM4_STOP_NO_REPLY;
        ASSERT_EQ(client.Send(stop), 0);
    }
    // Stopped by the first: this one's answer says so.
    EXPECT_EQ(Call(Stop(handle, 0)).rc, -50003);
    TArmReplyMessage stats;
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), stats), 0);
    // The two silent stops and the answered one all count, including those whose handle was not
    // found.
    EXPECT_EQ(ArmTestClient::Statistics(stats).stop_transaction_calls, 3u);
}

// A stop is its thread's last word: one whose thread has ended is still
// recorded, wanting a reply or not, and only its answer is dropped; its
// client stamp, near INT64_MIN, is held inside the transaction's window.
TEST_F(Arm4Requests, AStopOfAThreadThatEndedIsRecordedUnanswered) {
    ASSERT_EQ(Call(RegisterApp()).rc, 0);
    ASSERT_EQ(Call(RegisterTran()).rc, 0);
    ASSERT_EQ(Call(StartApp()).rc, 0);
    const std::string parent = Parent();
    uint32_t ended = 0;
    // The ID has to be taken on the thread itself, and the join makes sure that thread has ended
    // before any stop is sent in its name.
    std::thread([&ended] { ended = ArmTestClient::Self().threadId; }).join();
    for (int32_t flags : {ARM4_STOP_CLIENT_TIME, ARM4_STOP_CLIENT_TIME | ARM4_STOP_NO_REPLY}) {
        SCOPED_TRACE(flags);
        const TArmReplyMessage started = Call(StartTran(&parent));
        ASSERT_EQ(started.rc, 0);
        TArmMessage stop = Stop(started.data.handle, 0);
        // Any answer is now addressed to the ended thread, while the request still leaves from
        // this one.
        stop.sender_id.threadId = ended;
        stop.messages.stopTransaction.reply_flags = flags;
        stop.messages.stopTransaction.stopped_at = INT64_MIN + 1;
        ASSERT_EQ(client.Send(stop), 0);
        // Stopped by the first: this one's answer says so, and is the only one.
        EXPECT_EQ(Call(Stop(started.data.handle, 0)).rc, -50003);
    }
}

// Each case spoils a valid request and is then sent to the same engine in turn. Most are still
// accepted, so the return code alone says little; the ping and the trace at the end complete the
// check.
TEST_F(Arm4Requests, MalformedPayloadsAreAnsweredAndReadWithinTheirFields) {
    ASSERT_EQ(Call(RegisterApp()).rc, 0);
    ASSERT_EQ(Call(RegisterTran()).rc, 0);
    ASSERT_EQ(Call(StartApp()).rc, 0);
    const std::string parent = Parent();
    struct Case {
        const char* what;
        TArmMessage msg;
        int32_t rc;
    };
    std::vector<Case> cases;
    {
        TArmMessage m = RegisterApp();
        // The ID stays valid and is already registered, so this also repeats a registration, which
        // is expected to succeed.
        std::memset(m.messages.registerApplication.app_name, 'A', ARM4_NAME_FIELD);
        std::memset(m.messages.registerApplication.identity, 'i', sizeof m.messages.registerApplication.identity);
        cases.push_back({"application name and identity without a NUL", m, 0});
    }
    {
        TArmMessage m = RegisterTran();
        std::memset(m.messages.registerTransaction.tran_name, 'T', ARM4_NAME_FIELD);
        m.messages.registerTransaction.subbuffer_flags |= 0x200;
        m.messages.registerTransaction.binding_count = 100000;
        cases.push_back({"oversized binding count", m, 0});
    }
    {
        TArmMessage m = StartApp();
        std::memset(m.messages.startApplication.instance_name, 'n', 766);
        std::memset(m.messages.startApplication.group_name, 'g', 766);
        std::memset(m.messages.startApplication.context_values, 'c', 2256);
        // A handle of its own keeps this start apart from the running instance that the later
        // cases use.
        m.messages.startApplication.app_instance_handle = instance + 5;
        cases.push_back({"instance strings without a NUL", m, 0});
    }
    {
        TArmMessage m = StartTran(&parent);
        std::memset(m.messages.startTransaction.user_name, 'u', 408);
        std::memset(m.messages.startTransaction.context_values, 'v', 2904);
        cases.push_back({"user and context values without a NUL", m, 0});
    }
    {
        TArmMessage m = StartTran(&parent);
        // With the low byte still 114, the length reads 0x7F72, or 32626. The start is expected to
        // succeed all the same.
        m.messages.startTransaction.parent_correlator[0] = 0x7F;  // length far past the field
        cases.push_back({"parent correlator length past its field", m, 0});
    }
    {
        // The handle given to unmeasured starts belongs to no transaction, so stopping it is
        // answered like any unknown handle.
        TArmMessage m = Stop(kUnmeasured, 0);
        m.messages.stopTransaction.subbuffer_flags = 0x10 | 0x4;
        std::memset(m.messages.stopTransaction.diag_detail, 'd', 2048);
        m.messages.stopTransaction.metrics.count = 1000;
        cases.push_back({"diagnostic detail without a NUL, unknown handle", m, -50003});
    }
    {
        TArmMessage m = ArmTestClient::Request(ARM_REPORTTRANSACTION);
        TArm4ReportTransaction& rp = m.messages.reportTransaction;
        rp.app_instance_handle = instance;
        std::memcpy(rp.tran_id, tran.data(), 16);
        rp.current_present = 1;
        std::memset(rp.current_correlator, 0xFF, ARM4_CORRELATOR_FIELD);
        cases.push_back({"badly formed current correlator", m, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(c.msg).rc, c.rc);
    }
    // Shows that the engine still answers after all the cases.
    EXPECT_TRUE(client.Ping());
    // A bad correlator does not fail its request, so the trace is where its rejection can be seen.
    EXPECT_NE(EngineProcess::ReadFile(engine.TraceFile()).find("badly formed correlator"), std::string::npos);
}

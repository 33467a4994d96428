/*
 * Replays through VPost the registrations and starts that a spooled measurement depends on, then
 * puts the ids this engine answered into the measurement. The constructor indexes the contexts by
 * kind and id; Bring looks up the id a measurement names and, where another engine gave it, has
 * the start or class posted here, after what that one needs in turn. Answers are kept in VMapped,
 * refusals included, so a later measurement naming the same id costs no second request. The
 * contexts are held by reference and must outlive the object unchanged.
 */
#include "engine/server/CArmSpoolIntake.h"

#include <cstring>

#include "util/log/CzelLog.h"

namespace {

// Replies to a start that make Arm4Start post the registrations once more, if this object has not
// posted them yet.
constexpr int32_t kArm4Unregistered[] = {-50000, -50001, -50002};
// The handle of a start not measured: no engine gives it.
constexpr int64_t kNoStart = 0x7FFFFFFFFFFFFFFFLL;

bool Unregistered(int32_t rc)
{
    for (int32_t code : kArm4Unregistered) {
        if (rc == code) return true;
    }
    return false;
}

// The only message types let through as ARM 4.0 registrations. The constructor counts the others
// as refused and PostArm4Registrations skips them by this same test, so the two must go on sharing
// it.
bool Registration(int32_t type)
{
    return type == ARM_REGISTERAPPLICATION || type == ARM_REGISTERMETRIC || type == ARM_STARTAPPLICATION ||
           type == ARM_REGISTERTRANSACTION;
}

}  // namespace

CArmSpoolIntake::CArmSpoolIntake(const std::vector<TArmSpoolContext>& contexts, const unsigned char* engine,
                                 Post post, bool registered)
    : VContexts(contexts), VPost(std::move(post)), VArm4Registered(registered)
{
    std::memcpy(VEngine, engine, sizeof VEngine);
    for (size_t i = 0; i < contexts.size(); ++i) {
        const TArmSpoolContext& c = contexts[i];
        // The range test takes the context kinds as consecutive numbers; a kind added outside
        // these bounds would be refused here.
        if (c.kind < ARM_SPOOL_ARM4_REGISTRATION || c.kind > ARM_SPOOL_ARM2_CLASS_NAME ||
            (c.kind == ARM_SPOOL_ARM4_REGISTRATION && !Registration(c.message.msg_type))) {
            ++VRefused;
            continue;
        }
        // Registrations are left out of the index because they are posted as a whole, in the
        // file's order, and not looked up by id.
        if (c.kind != ARM_SPOOL_ARM4_REGISTRATION) {
            VIndex.emplace(std::make_pair(c.kind, c.id), i);  // the first of an id counts
        }
    }
}

const TArmSpoolContext* CArmSpoolIntake::Find(uint32_t kind, int64_t id) const
{
    const auto it = VIndex.find({kind, id});
    return it != VIndex.end() ? &VContexts[it->second] : nullptr;
}

bool CArmSpoolIntake::Foreign(const TArmSpoolContext& context) const
{
    return std::memcmp(context.engine, VEngine, sizeof VEngine) != 0;
}

void CArmSpoolIntake::PostArm4Registrations()
{
    // The flag is set before posting, so the pass runs once until Arm4Start clears it. Replies to
    // the registrations are not looked at: one that failed shows in the reply to the start that
    // needs it.
    if (VArm4Registered) return;
    VArm4Registered = true;
    VArm4PostedHere = true;
    // In the file's order: each application before its metrics, instances
    // and classes. One this engine has already answers as before.
    for (const TArmSpoolContext& c : VContexts) {
        if (c.kind != ARM_SPOOL_ARM4_REGISTRATION || !Registration(c.message.msg_type)) continue;
        TArmReplyMessage reply;
        VPost(c.message, reply);
    }
}

// Gives this engine's handle for a start of the file, 0 when there is none. If the file's start 7
// is answered here with handle 42, VMapped holds 42 under its kind and 7, and an update and a stop
// of 7 both go to 42 with one start posted.
int64_t CArmSpoolIntake::Arm4Start(const TArmSpoolContext& start)
{
    const auto key = std::make_pair(start.kind, start.id);
    const auto known = VMapped.find(key);
    if (known != VMapped.end()) return known->second;
    PostArm4Registrations();
    TArmReplyMessage reply;
    PostStart(start, reply);
    // With registrations marked as posted by an earlier read, the call above did nothing, so this
    // refusal is the first sign that they are needed. VArm4PostedHere keeps the retry to one:
    // registrations this object posted itself are not sent again.
    if (Unregistered(reply.rc) && !VArm4PostedHere) {
        // Read before, and what was registered then is gone here.
        VArm4Registered = false;
        PostArm4Registrations();
        PostStart(start, reply);
    }
    int64_t handle = 0;
    if (reply.rc == 0 && reply.data.handle != ARM4_NOT_MEASURED_HANDLE && reply.data.handle != 0) {
        handle = reply.data.handle;
    }
    // A refused start and one not measured both map to 0, so Bring fails for either; this flag is
    // what lets the caller tell them apart.
    VNotMeasured = VNotMeasured || (reply.rc == 0 && reply.data.handle == ARM4_NOT_MEASURED_HANDLE);
    if (Unregistered(reply.rc)) handle = 0;
    VMapped[key] = handle;
    return handle;
}

void CArmSpoolIntake::PostStart(const TArmSpoolContext& start, TArmReplyMessage& reply)
{
    TArmMessage request = start.message;
    // The type is set here whatever the context's message carries, so a start context can only be
    // posted as a start.
    request.msg_type = ARM_STARTTRANSACTION;
    VPost(request, reply);
}

int32_t CArmSpoolIntake::Arm2Application(int32_t appId)
{
    const auto key = std::make_pair(static_cast<uint32_t>(ARM_SPOOL_ARM2_APPLICATION), static_cast<int64_t>(appId));
    const auto known = VMapped.find(key);
    if (known != VMapped.end()) return static_cast<int32_t>(known->second);
    const TArmSpoolContext* app = Find(ARM_SPOOL_ARM2_APPLICATION, appId);
    int32_t id = 0;
    if (app != nullptr) {
        TArmMessage request = app->message;
        request.msg_type = ARM_INIT;
        TArmReplyMessage reply;
        VPost(request, reply);
        // These requests answer with the id itself in rc, so only a positive value other than
        // ARM_IGNORE_ID counts. The 0 kept for a failure stops the same application from being
        // asked for again.
        id = reply.rc > 0 && reply.rc != ARM_IGNORE_ID ? reply.rc : 0;
    }
    VMapped[key] = id;
    return id;
}

// A class needs its application first. For class 5 of application 3, Arm2Application(3) may give
// 11; the request then goes out with app_id 11, and an answer of 20 is kept for class 5. Without
// an application nothing is posted and the class maps to 0.
int32_t CArmSpoolIntake::Arm2Class(int64_t classId)
{
    const auto key = std::make_pair(static_cast<uint32_t>(ARM_SPOOL_ARM2_CLASS), classId);
    const auto known = VMapped.find(key);
    if (known != VMapped.end()) return static_cast<int32_t>(known->second);
    const TArmSpoolContext* cls = Find(ARM_SPOOL_ARM2_CLASS, classId);
    int32_t id = 0;
    if (cls != nullptr) {
        const int32_t app = Arm2Application(cls->message.messages.getid.app_id);
        if (app > 0) {
            TArmMessage request = cls->message;
            request.msg_type = ARM_GETID;
            request.messages.getid.app_id = app;
            TArmReplyMessage reply;
            VPost(request, reply);
            id = reply.rc > 0 && reply.rc != ARM_IGNORE_ID ? reply.rc : 0;
        }
    }
    VMapped[key] = id;
    return id;
}

int32_t CArmSpoolIntake::Arm2Start(const TArmSpoolContext& start)
{
    const auto key = std::make_pair(start.kind, start.id);
    const auto known = VMapped.find(key);
    if (known != VMapped.end()) return static_cast<int32_t>(known->second);
    int32_t handle = 0;
    // In a start context, name holds the id of its class in the file's numbering, which Arm2Class
    // turns into the tran_id used below.
    const int32_t cls = Arm2Class(start.name);
    if (cls > 0) {
        TArmMessage request = start.message;
        request.msg_type = ARM_START;
        request.messages.start.tran_id = cls;
        TArmReplyMessage reply;
        VPost(request, reply);
        handle = reply.rc > 0 && reply.rc != ARM_IGNORE_ID ? reply.rc : 0;
        VNotMeasured = VNotMeasured || reply.rc == ARM_IGNORE_ID;
    }
    VMapped[key] = handle;
    return handle;
}

// Ids are rewritten in place through references into the message. On false the field already holds
// 0, so a caller that wants to try the measurement again needs its own unchanged copy.
bool CArmSpoolIntake::Bring(TArmMessage& m)
{
    TArmPayload& p = m.messages;
    const TArmSpoolContext* c = nullptr;
    switch (m.msg_type) {
    case ARM_STOPTRANSACTION:
    case ARM_UPDATETRANSACTION: {
        int64_t& handle = m.msg_type == ARM_STOPTRANSACTION ? p.stopTransaction.start_handle
                                                            : p.updateTransaction.start_handle;
        c = Find(ARM_SPOOL_ARM4_START, handle);
        // With no context, or one from this engine, the handle stays as it is and the measurement
        // goes on.
        if (c == nullptr || !Foreign(*c)) return true;
        handle = Arm4Start(*c);
        return handle != 0;
    }
    case ARM_DISCARDTRANSACTION: {
        // A start another engine gave was never here: nothing to discard,
        // and its handle may be one this engine gave since.
        int64_t& handle = p.discardTransaction.start_handle;
        c = Find(ARM_SPOOL_ARM4_START, handle);
        if (c != nullptr && Foreign(*c)) handle = kNoStart;
        return true;
    }
    case ARM_REPORTTRANSACTION:
        // Its ids are the process's own: its instance and class need only be here.
        PostArm4Registrations();
        return true;
    case ARM_STOP:
    case ARM_UPDATE:
    case ARM_TRANSACTIONINSTANCEREPORT:
    case ARM_COMPLETETRANSACTIONINSTANCE: {
        // The report and complete payloads serve instances and classes alike; the message type
        // decides whether their id is a start handle, as here, or a class, as in the cases further
        // down.
        int32_t& handle = m.msg_type == ARM_STOP                        ? p.stop.start_handle
                          : m.msg_type == ARM_UPDATE                    ? p.update.start_handle
                          : m.msg_type == ARM_TRANSACTIONINSTANCEREPORT ? p.report.id
                                                                        : p.complete.id;
        c = Find(ARM_SPOOL_ARM2_START, handle);
        if (c == nullptr || !Foreign(*c)) return true;
        handle = Arm2Start(*c);
        return handle != 0;
    }
    case ARM_TRANSACTIONREPORT:
    case ARM_COMPLETETRANSACTION: {
        int32_t& id = m.msg_type == ARM_TRANSACTIONREPORT ? p.report.id : p.complete.id;
        // Two steps: the id finds a class name context, and that context's name is the key under
        // which Arm2Class finds the class itself.
        c = Find(ARM_SPOOL_ARM2_CLASS_NAME, id);
        if (c == nullptr || !Foreign(*c)) return true;
        id = Arm2Class(c->name);
        return id != 0;
    }
    default:
        return true;
    }
}

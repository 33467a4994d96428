// The dispatch of one request by its type, and the unpackers that hand each
// handler its payload fields. Every count and string of a payload is bounded
// by its field before a handler sees it.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/model/ArmClientTime.h"
#include "engine/model/ArmStopClock.h"
#include "engine/model/CArmApplication.h"
#include "engine/model/CArmTransactionClass.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerManager.h"
#include "engine/server/CRawTransactionProcessor.h"
#include "util/log/CzelLog.h"
#include "engine/server/StartHandleOwner.h"
#include "util/log/VAKTLog.h"

namespace {
const char kDispatch[] = "CIDServerManager::ProcessMessage";
// These limits come from the sizes of the record types themselves, so they follow when a type's
// layout changes.
constexpr long kUserDataMax = static_cast<long>(sizeof(arm_user_data1_t));
constexpr long kUpdateMax = static_cast<long>(sizeof(TArmUpdateBuffer));
constexpr long kAssociateMax = static_cast<long>(sizeof(TArmAssociateMetricData::data));

// Forces a size sent by a client into 0 to max: with a max of 100, -5 becomes 0, 60 stays and 500
// becomes 100.
long Clamp(int32_t size, long max) { return size < 0 ? 0 : (size > max ? max : size); }

// A NUL-terminated copy of a fixed field that another process wrote.
template <size_t N>
std::string Field(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to its last byte without a NUL is copied whole and
    // nothing behind it is read.
    return std::string(field, strnlen(field, N));
}

// Types 13 and 14 may come from any local process: their lists go to the
// trace at the debug level only, and at most this many entries a request.
constexpr unsigned long kListedMax = 100;

// Lets the two list printers skip the walk over the entries when the trace level is below the one
// they write at.
bool ListsTraced() { return LogInfo()->level >= VAKT_LOG_MAX; }

// The attribute makes the compiler check the arguments, which begin at the second parameter,
// against the format in the first.
void TraceListLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceListLine(const char* format, ...) {
    // A longer line is cut to this buffer. The finished text is then passed on under "%s", so that
    // a percent sign in a client's application or transaction name is not taken for a format.
    char line[VAKT_LOG_MSG_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s", line);
}

void TraceUnlisted(unsigned long total, unsigned long listed) {
    // With 250 entries and 100 listed this reports 150 more. The test also keeps the unsigned
    // subtraction from wrapping.
    if (total > listed) TraceListLine("... and %lu more, not listed", total - listed);
}

// Types 12 to 14 have no sender among the client libraries: another user
// asking for them is refused (a flood of them would cost every client).
bool FromTheEnginesUser(int32_t type) {
    // One count for all three types, kept across requests.
    static std::atomic<long> refused{0};
    const TArmHandleOwner who = CurrentRequester();
    if (!who.known || who.uid == 0 || who.uid == ::geteuid()) return true;
    const long n = refused.fetch_add(1) + 1;
    // True only when n is a power of two, so refusals 1, 2, 4, 8 and so on are logged. A flood of
    // 1000 refusals writes 10 lines, the last of them at 512.
    if ((n & (n - 1)) == 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - request type[%d] of pid[%d] uid[%u] refused: only the engine's user sends it (%ld "
                        "refused so far)",
                        kDispatch, static_cast<int>(type), static_cast<int>(who.pid), static_cast<unsigned>(who.uid), n);
    return false;
}

CzelTimestamp Stamp(const TArmTime& t) {
    return CzelTimestamp(static_cast<uint32_t>(t.seconds), static_cast<uint32_t>(t.nanoseconds));
}

// An ARM 2.0 start's or stop's place on the monotonic clock: the client's
// stamp, never later than now; 0 (not known: the wall stamps time it) for a
// record without one.
int64_t Monotonic(int32_t timeFlags, int64_t stamp) {
    // The flag decides, not the stamp's value: without ARM_CLIENT_TIME the stamp is ignored,
    // whatever it holds.
    if ((timeFlags & ARM_CLIENT_TIME) == 0) return 0;
    return armtime::ClientNs(true, stamp, ArmStopClockNs());
}

// The ARM 4.0 payloads are read as whole records from the payload bytes.
template <class T>
const T& Payload(const TArmMessage& msg) {
    // Stops the build when a record type outgrows the payload, since the cast below would then
    // read past the message.
    static_assert(sizeof(T) <= sizeof(TArmPayload), "payload fits the record");
    // The result refers into msg and is no copy, so it must not be kept longer than the message.
    return *reinterpret_cast<const T*>(msg.messages.bytes);
}
}  // namespace

// Two results leave this method. The code for the client goes into reply.rc, while the return
// value tells the caller whether the pass itself failed; it is 0 for each type except
// ARM_GETIDSERVERSTAT, which returns the code of GetStats. VIDServer is used without a test, so
// Initialize must have set it, which it does before it starts the thread.
long CIDServerManager::ProcessMessage(const TArmMessage& msg, TArmReplyMessage& reply) {
    CIDServer* ids = VIDServer;
    const TArmPayload& p = msg.messages;
    const _TIPCIdentifier sender = msg.sender_id;
    switch (msg.msg_type) {
    case ARM_INIT: {
        const std::string name = Field(p.init.app_name);
        const std::string user = Field(p.init.app_user);
        unsigned short status = 0;
        reply.rc = static_cast<int32_t>(ids->arm_init(name.c_str(), user.c_str(), &status));
        reply.correlator_flag = 0;
        return 0;
    }
    case ARM_GETID: {
        // The handler takes writable characters, hence the non-const copies. For an empty string
        // &name[0] points at the terminating NUL, so an empty name is still a valid C string.
        std::string name = Field(p.getid.tran_name);
        std::string detail = Field(p.getid.tran_detail);
        reply.rc = static_cast<int32_t>(ids->arm_getid(p.getid.app_id, &name[0], &detail[0], p.getid.flags,
                                                       p.getid.meta_data,
                                                       Clamp(p.getid.data_size, sizeof(arm_user_data101_t))));
        return 0;
    }
    case ARM_START: {
        // arm_start reports through present whether the reply carries a correlator, and the flag
        // below passes this on to the client.
        bool present = false;
        // The start is handed over on two clocks: the client's wall time from start_time and its
        // place on the monotonic clock, which is 0 when the client sent none.
        reply.rc = static_cast<int32_t>(ids->arm_start(p.start.tran_id, p.start.flags, p.start.user_data,
                                                       Clamp(p.start.data_size, kUserDataMax),
                                                       Stamp(p.start.start_time), sender, present,
                                                       reply.data.correlator, Monotonic(p.start.time_flags,
                                                                                        p.start.started_at)));
        reply.correlator_flag = present ? 1 : 0;
        return 0;
    }
    case ARM_UPDATE:
        reply.rc = static_cast<int32_t>(ids->arm_update(p.update.start_handle, p.update.flags, p.update.buffer,
                                                        Clamp(p.update.data_size, kUpdateMax),
                                                        Stamp(p.update.time)));
        reply.correlator_flag = 0;
        return 0;
    case ARM_STOP:
        reply.correlator_flag = 0;
        // Mirrors ARM_START: the user data is cut to the same limit and the stop time goes along
        // on both clocks.
        reply.rc = static_cast<int32_t>(ids->arm_stop(p.stop.start_handle, p.stop.status, p.stop.flags,
                                                      p.stop.user_data, Clamp(p.stop.data_size, kUserDataMax),
                                                      Stamp(p.stop.stop_time), sender,
                                                      Monotonic(p.stop.time_flags, p.stop.stopped_at)));
        return 0;
    case ARM_END:
        reply.correlator_flag = 0;
        // No user data is handed on for an end, hence the null pointer with size 0.
        reply.rc = static_cast<int32_t>(ids->arm_end(p.end.app_id, p.end.flags, nullptr, 0));
        return 0;
    case ARM_REPLY:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - Unexpected  ARM_REPLY message!", kDispatch);
        return 0;
    case ARM_CUSTOM:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - Unexpected  ARM_CUSTOM message!", kDispatch);
        return 0;
    case ARM_GETIDSERVERSTAT:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_GETIDSERVERSTAT message!", kDispatch);
        return Call_GetStats(reply);
    case ARM_SHUTDOWNENGINE:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_SHUTDOWNENGINE message!", kDispatch);
        // The engine stops itself by its own flag: a client's record never does.
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - ARM_SHUTDOWNENGINE from process[%u] thread[%u] refused", kDispatch,
                        sender.processId, sender.threadId);
        // The refusal is an answer to the client and not a failure of the engine, so it goes into
        // reply.rc and the pass returns 0.
        reply.rc = static_cast<int32_t>(VAKT_GENERIC_ERROR);
        return 0;
    case ARM_CLEANUPENGINE:
    case ARM_GETAPPLICATIONLIST:
    case ARM_GETTRANSACTIONLIST:
        // This test has to come before ProcessEngineRequest, which does not look at the sender
        // itself.
        if (!FromTheEnginesUser(msg.msg_type)) {
            reply.rc = static_cast<int32_t>(VAKT_GENERIC_ERROR);
            reply.correlator_flag = 0;
            return 0;
        }
        return ProcessEngineRequest(msg, reply);
    case ARM_COMPLETETRANSACTION:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_COMPLETETRANSACTION received!", kDispatch);
        // The complete record serves this type and ARM_COMPLETETRANSACTIONINSTANCE; the two differ
        // only in the handler called.
        reply.rc = static_cast<int32_t>(ids->arm_completeTransaction(
            p.complete.id, p.complete.response_ms, p.complete.status, Stamp(p.complete.time), sender));
        return 0;
    case ARM_TRANSACTIONREPORT: {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_TRANSACTIONREPORT received!", kDispatch);
        bool present = false;
        const TArmTransactionReport& r = p.report;
        // The report record is shared with ARM_TRANSACTIONINSTANCEREPORT. Only this type can
        // answer with a correlator, so only here are present and the reply's correlator passed.
        reply.rc = static_cast<int32_t>(ids->arm_transactionReport(
            r.id, r.flags, r.user_data, Clamp(r.data_size, kUserDataMax), r.first_time.seconds,
            r.first_time.nanoseconds, r.status, r.second_time.seconds, r.second_time.nanoseconds, sender, present,
            reply.data.correlator));
        reply.correlator_flag = present ? 1 : 0;
        return 0;
    }
    case ARM_TRANSACTIONINSTANCEREPORT: {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_TRANSACTIONINSTANCEREPORT received!", kDispatch);
        const TArmTransactionReport& r = p.report;
        reply.rc = static_cast<int32_t>(ids->arm_transactionInstanceReport(
            r.id, r.flags, r.user_data, Clamp(r.data_size, kUserDataMax), r.first_time.seconds,
            r.first_time.nanoseconds, r.status, r.second_time.seconds, r.second_time.nanoseconds, sender));
        return 0;
    }
    case ARM_COMPLETETRANSACTIONINSTANCE:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_COMPLETETRANSACTIONINSTANCE received!", kDispatch);
        reply.rc = static_cast<int32_t>(ids->arm_completeTransactionInstance(
            p.complete.id, p.complete.response_ms, p.complete.status, Stamp(p.complete.time), sender));
        return 0;
    case ARM_ASSOCIATEMETRICDATA: {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_ASSOCIATEMETRICDATA received!", kDispatch);
        const int32_t length = p.associate.length;
        // A bad length is refused here, not cut to fit as for the user data of other types: 0 and
        // kAssociateMax + 1 get VAKT_IDNOTVALID, while kAssociateMax itself passes and fills the
        // field exactly.
        if (length < 1 || length > kAssociateMax) {
            reply.rc = static_cast<int32_t>(VAKT_IDNOTVALID);
            return 0;
        }
        char data[sizeof(TArmAssociateMetricData::data)];
        // Must stay behind the length test: a negative length cast to size_t would become a huge
        // count and overrun the buffer.
        std::memcpy(data, p.associate.data, static_cast<size_t>(length));
        reply.rc = static_cast<int32_t>(ids->arm_associateMetricData(p.associate.start_handle, data, length));
        return 0;
    }
    case ARM_DESTROYAPPLICATION:
        // The comma runs the handler, drops its result and returns 0. The handler is given reply
        // to fill, so its outcome travels there and does not fail the pass. The ARM 4.0 cases
        // below work the same way.
        return ids->arm_destroy_application(Payload<TArm4DestroyApplication>(msg), reply), 0;
    case ARM_DISCARDTRANSACTION:
        return ids->arm_discard_transaction(Payload<TArm4DiscardTransaction>(msg), reply), 0;
    case ARM_GENERATECORRELATOR:
        return ids->arm_generate_correlator(Payload<TArm4GenerateCorrelator>(msg), reply, sender), 0;
    case ARM_REGISTERAPPLICATION:
        return ids->arm_register_application(Payload<TArm4RegisterApplication>(msg), reply), 0;
    case ARM_REGISTERMETRIC:
        return ids->arm_register_metric(Payload<TArm4RegisterMetric>(msg), reply), 0;
    case ARM_REGISTERTRANSACTION:
        return ids->arm_register_transaction(Payload<TArm4RegisterTransaction>(msg), reply), 0;
    case ARM_REPORTTRANSACTION:
        return ids->arm_report_transaction(Payload<TArm4ReportTransaction>(msg), reply, sender), 0;
    case ARM_STARTAPPLICATION:
        return ids->arm_start_application(Payload<TArm4StartApplication>(msg), reply), 0;
    case ARM_STARTTRANSACTION:
        return ids->arm_start_transaction(Payload<TArm4StartTransaction>(msg), reply, sender, true), 0;
    case ARM_STOPAPPLICATION:
        return ids->arm_stop_application(Payload<TArm4StopApplication>(msg), reply), 0;
    case ARM_STOPTRANSACTION:
        return ids->arm_stop_transaction(Payload<TArm4StopTransaction>(msg), reply, sender), 0;
    case ARM_UPDATETRANSACTION:
        return ids->arm_update_transaction(Payload<TArm4UpdateTransaction>(msg), reply), 0;
    case ARM_GETICUDIRECTORY:
        return Call_arm_getICUDirectory(msg, reply);
    default:
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - Unexpected  ARM_UNKNOW  message[%d]!. rc = %d", kDispatch,
                        static_cast<int>(msg.msg_type), 9);
        // An unknown type is logged and answered with 0; the 9 appears in the log line only.
        reply.rc = 0;
        return 0;
    }
}

// Types 12 to 14, from the engine's user: the cleanup goes to its worker.
long CIDServerManager::ProcessEngineRequest(const TArmMessage& msg, TArmReplyMessage& reply) {
    switch (msg.msg_type) {
    case ARM_CLEANUPENGINE:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_CLEANUPENGINE message!", kDispatch);
        // Returns without waiting for the cleanup, so the 0 in the reply means that it was asked
        // for, not that it has finished.
        AskCleanup();
        reply.rc = 0;
        reply.correlator_flag = 0;
        return 0;
    case ARM_GETAPPLICATIONLIST: {
        TzelSortedList<CArmApplication> list;
        ListApplications(TArmName("*"), TArmName("*"), list);
        // The client gets only the printer's code; the entries themselves go to the trace and not
        // into the reply.
        reply.rc = static_cast<int32_t>(PrintApplicationList(list));
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - Unexpected  ARM_GETAPPLICATIONLIST message!. rc = %d",
                          kDispatch, static_cast<int>(reply.rc));
        reply.correlator_flag = 0;
        return 0;
    }
    case ARM_GETTRANSACTIONLIST: {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - Unexpected  ARM_GETTRANSACTIONLIST message!", kDispatch);
        // Serves as a filter and is no registered application: any ID with "*" for both names asks
        // for the classes of all applications.
        const CArmApplication any(static_cast<int32_t>(VAKT_ANYAPPID), TArmName("*"), TArmName("*"));
        TzelSortedList<CArmTransactionClass> list;
        ListTransactions(any, list);
        reply.rc = static_cast<int32_t>(PrintTransactionClassList(list));
        reply.correlator_flag = 0;
        return 0;
    }
    // ProcessMessage passes on only the three types above, so this branch leaves the reply
    // untouched for a direct caller with another type.
    default:
        return 0;
    }
}

long CIDServerManager::Call_GetStats(TArmReplyMessage& reply) {
    TArmStatMsg stats;
    // This code becomes the return value of ProcessMessage and is not put into reply.rc. It is the
    // one way in which a request makes that method return something other than 0.
    const long rc = VIDServer->GetStats(stats);
    std::memcpy(&reply.data.stats, &stats, sizeof stats);
    return rc;
}

long CIDServerManager::Call_Shutdown() {
    // A client's ARM_SHUTDOWNENGINE does not lead here, because ProcessMessage refuses it.
    CEngine::GetInstance()->StopEngine();
    return 0;
}

long CIDServerManager::Call_arm_getICUDirectory(const TArmMessage&, TArmReplyMessage& reply) {
    static const char kFn[] = "CIDServerManager::Call_arm_getICUDirectory()";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s ENTER, ", kFn);
    // Set to the error first, so that only the branch that finds the variable turns it into 0. A
    // missing variable is an answer to the client, hence the return of 0 in both cases.
    reply.rc = static_cast<int32_t>(VAKT_GENERIC_ERROR);
    char* dir = reinterpret_cast<char*>(reply.data.bytes);
    const size_t room = sizeof reply.data.bytes;
    const char* value = std::getenv("ICU_DATA");
    if (value != nullptr) {
        // One byte is kept back for the NUL: with a room of 16, a value of 20 characters would be
        // copied as 15 plus the terminator.
        const size_t n = strnlen(value, room - 1);
        std::memcpy(dir, value, n);
        dir[n] = '\0';
        reply.rc = 0;
    } else {
        // Leaves a valid empty string, which the closing trace line prints as well.
        dir[0] = '\0';
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s ERROR, %s environment variable not found.", kFn,
                        "ICU_DATA");
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s EXIT, icu_dir=%s", kFn, dir);
    return 0;
}

long CIDServerManager::PrintApplicationList(TzelSortedList<CArmApplication>& list) {
    static const char kLine[] = "_______________________________________________";
    // Returns 0 with or without a trace, so the reply to the client does not depend on the log
    // level.
    if (!ListsTraced()) return 0;
    TraceListLine("%s", kLine);
    TraceListLine("%s", "List of Active Applications. (AppID/AppName/UserID/InitNotEndedno");
    TraceListLine("%s", kLine);
    CArmApplication app;
    unsigned long i = 0;
    // First and Next give 0 as long as they deliver an entry, so an empty list skips the loop with
    // i at 0. With 250 entries the loop prints for i from 0 to 99; Next then fetches one more, i
    // becomes 100 and the loop ends, so i is the number of lines printed.
    for (long rc = list.First(app); rc == 0 && i < kListedMax; rc = list.Next(app), ++i)
        TraceListLine("%d - %.127s - %.127s - Init not ended = %u", static_cast<int>(app.VApplicationID),
                      app.VApplicationName.get_name(), app.VUserName.get_name(),
                      static_cast<unsigned>(app.VInitNotEnded));
    TraceUnlisted(list.NumOfItem(), i);
    TraceListLine("%s", kLine);
    return 0;
}

long CIDServerManager::PrintTransactionClassList(TzelSortedList<CArmTransactionClass>& list) {
    CArmTransactionClass cls;
    // The code with which an element access past the last entry ends.
    const long rc = list.GetElement(cls, list.NumOfItem());
    // Comes after the element access above, so that the client gets the same code whether or not
    // the list is traced.
    if (!ListsTraced()) return rc;
    TraceListLine("%s", "List of Active transactions (TranClassID/AppID/Trans Name/Details...");
    // The temporary string lives until the whole call has ended, so its c_str() stays valid while
    // the line is formatted.
    TraceListLine("%s", std::string(74, '_').c_str());
    unsigned long i = 0;
    // Overwrites the cls that the access above used. The limit works as in PrintApplicationList,
    // and the detail is printed with its strnlen as precision, so a field without a NUL is not
    // read past its end.
    for (long got = list.First(cls); got == 0 && i < kListedMax; got = list.Next(cls), ++i)
        TraceListLine("TrID= %d - %d - %.255s - %.*s", static_cast<int>(cls.VTransClassID),
                      static_cast<int>(cls.VApplicationID), cls.VTransName.get_name(),
                      static_cast<int>(strnlen(cls.VTransDetail, sizeof cls.VTransDetail)), cls.VTransDetail);
    TraceUnlisted(list.NumOfItem(), i);
    TraceListLine("%s", std::string(76, '_').c_str());
    // Gives the size of the whole list and not the number of lines: 250 entries with 100 listed
    // still end with 250.
    TraceListLine("End of Transaction list: %lu elements.", list.NumOfItem());
    return rc;
}

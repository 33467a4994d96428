// The management API: each call lays out its command's payload, has the
// command's row write the request header, exchanges the request with the
// engine and decodes the reply.
#include "zmrapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/classlib/IPC/CIPCUtils.h"
#ifndef _WIN32
#include "util/classlib/IPC/IPCUnixSocket.h"
#endif
#include "util/log/VAKTLog.h"
#include "zmrapi/ZmrApiWorker.h"
#include "zmrapi/ZmrCommandTable.h"
#include "zmrapi/ZmrTransport.h"

namespace {

constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kUploadPolicyInvalid = -400;
// Returned before anything is sent, when a pointer the call needs is null.
constexpr int kNullRecord = -16;
// The add's result that makes zmr_put_edge_policy go on to compare and update.
constexpr int kPolicyExists = -800;
constexpr int kStopPauseMs = 1000;

const char kEntry[] = "-------> function entry point <-------";
const char kInvoking[] = "-------> invoking function    <-------";
const char kCompleted[] = "-------> function completed   <-------";

// Written by every calling thread.
std::atomic<uint32_t> g_processID{0};

// The id is asked for afresh on each call, so a child made by fork sends its own id and not its
// parent's.
uint32_t TakeProcessID()
{
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    g_processID.store(pid);
    return pid;
}

// The field is taken as a reference to an array, so sizeof gives its 24 bytes and not a pointer's
// size. A null uuid becomes 24 zero bytes; any other must have 24 readable bytes, as no terminator
// is looked for.
void CopyUUID(unsigned char (&field)[24], const unsigned char* uuid)
{
    if (uuid != nullptr)
        std::memcpy(field, uuid, sizeof field);
    else
        std::memset(field, 0, sizeof field);
}

// The steps of every call. The stop and clear commands (empty) run them
// with their own check of the header; the stop pauses after an exchange.
int32_t RunCommand(const char* name, uint32_t id, const void* payload, int length, bool empty, bool pauseAfter,
                   int32_t* thirdWord = nullptr)
{
    VAKTLog(kComp, VAKT_LOG_MED, "%s: %s", name, kEntry);
    auto request = std::make_unique<char[]>(ZMR_MSG_BUFFER);
    auto reply = std::make_unique<char[]>(ZMR_MSG_BUFFER);
    std::memset(request.get(), 0, ZMR_MSG_BUFFER);
    // Nothing is copied into the reply unless the exchange returns 1, so it starts out as zeros
    // and not as stale heap bytes.
    std::memset(reply.get(), 0, ZMR_MSG_BUFFER);
    int32_t result = -1;
    const TCmdRow* row = get_command(id);
    if (row == nullptr) {
        VAKTLog(kComp, VAKT_LOG_MIN, "%s: pCommand == NULL !!!!\n", name);
    } else if (length < 0 || (length > 0 && payload == nullptr)) {
        VAKTLog(kComp, VAKT_LOG_MIN, "%s: Command is too big [%d] to write to msg buffer!\n", name, length);
        result = -6;
    } else {
        // The writer decides how long the header is: DefaultWrite returns 8, ARMDummyWrite 4. The
        // payload is placed right behind it, so the offset must come from this value and not from
        // a constant.
        const int header = row->write(TakeProcessID(), row, request.get());
        // With no payload, only the header can be out of range. That gives -1 here, while an
        // oversized request with a payload gives -6 below.
        if (empty && (header < 0 || header > ZMR_MSG_BUFFER)) {
            result = -1;
        } else if (static_cast<long>(header) + length > ZMR_MSG_BUFFER) {
            VAKTLog(kComp, VAKT_LOG_MIN, "%s: Command is too big [%d] to write to msg buffer!\n", name,
                    header + length);
            result = -6;
        } else {
            if (length > 0) std::memcpy(request.get() + header, payload, static_cast<size_t>(length));
            VAKTLog(kComp, VAKT_LOG_MED, "%s:%s: vakt_send_and_rcv()", name, kInvoking);
            // 1 means that a reply arrived. Any other value is the transport's own code and goes
            // back to the caller undecoded.
            result = vakt_send_and_rcv(request.get(), header + length, reply.get());
            if (result == 1) {
                // From here on the result is the engine's answer and no longer the transport's 1.
                // A row without a reader, such as 150 or 151, ends as ZMR_BAD_REPLY even though
                // the exchange worked.
                result = row->read != nullptr ? row->read(0, reply.get()) : ZMR_BAD_REPLY;
                // Bytes 0 to 3 hold the marker and 4 to 7 the result, so the third word starts at
                // 8. It is copied whatever the result was; the caller must know for which results
                // it has a meaning.
                if (thirdWord != nullptr) std::memcpy(thirdWord, reply.get() + 8, sizeof *thirdWord);
                // The pause follows only an exchange that was answered; a stop that failed in the
                // transport returns at once.
                if (pauseAfter) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPauseMs));
                    VAKTLog(kComp, VAKT_LOG_MED, "%s: Connecting to the engine through the librespmeter channel",
                            name);
                }
            }
        }
    }
    VAKTLog(kComp, VAKT_LOG_MED, "%s: %s Return code: %d", name, kCompleted, result);
    return result;
}

int32_t Send(const char* name, uint32_t id, const void* payload, int length)
{
    return zmr_api_worker(name, id, payload, length);
}

// The struct's bytes are the payload as they lie in memory, and its length is the size of the
// type. T must therefore be a plain struct without pointers to data the engine needs.
template <class T>
int32_t Send(const char* name, uint32_t id, const T& payload)
{
    return zmr_api_worker(name, id, &payload, static_cast<int>(sizeof payload));
}

TThresholdDefinition Definition(int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                                const TTransactionPattern& pattern, uint8_t type)
{
    TThresholdDefinition d;
    // Cleared before the fields are set, so that whatever the assignments below leave out starts
    // as zero.
    std::memset(&d, 0, sizeof d);
    d.min = min;
    d.max = max;
    d.windowMinutes = windowMinutes;
    d.windowFailPct = windowFailPct;
    d.pattern = pattern;
    d.type = type;
    return d;
}

// Shared by add, update and put, which differ in command id and in whether they want the third
// reply word. It calls RunCommand directly because zmr_api_worker has no way to hand that word
// back. Both records are copied, so the caller's may change once the call returns.
int32_t EdgePolicy(const char* name, uint32_t id, const TTransactionPattern* pattern,
                   const TMonitorSettings* settings, int32_t* same = nullptr)
{
    if (pattern == nullptr || settings == nullptr) return kNullRecord;
    auto payload = std::make_unique<TCLIEdgePolicy>();
    std::memset(payload.get(), 0, sizeof(TCLIEdgePolicy));
    payload->pattern = *pattern;
    payload->settings = *settings;
    return RunCommand(name, id, payload.get(), static_cast<int>(sizeof(TCLIEdgePolicy)), false, false, same);
}

// Add and update send the same definition and differ only in the id and the name in the log. Only
// the pattern pointer is checked here; the limits and the window are passed on as given.
int32_t Threshold(const char* name, uint32_t id, int32_t min, int32_t max, uint32_t windowMinutes,
                  uint8_t windowFailPct, const TTransactionPattern* pattern, uint8_t type)
{
    if (pattern == nullptr) return kNullRecord;
    auto payload = std::make_unique<TThresholdDefinition>(Definition(min, max, windowMinutes, windowFailPct, *pattern, type));
    return Send(name, id, *payload);
}

}  // namespace

// The plain form of RunCommand: no special header check, no pause, no third word.
int32_t zmr_api_worker(const char* name, uint32_t id, const void* payload, int length)
{
    return RunCommand(name, id, payload, length, false, false);
}

extern "C" {

int32_t zmr_stop_engine(void) { return RunCommand("zmr_stop_engine()", ZMR_STOP_ENGINE, nullptr, 0, true, true); }

int32_t zmr_clear_eng(void) { return RunCommand("zmr_clear_eng()", ZMR_CLEAR_ENG, nullptr, 0, true, false); }

int32_t zmr_add_edge_policy(const TTransactionPattern* pattern, const TMonitorSettings* settings)
{
    return EdgePolicy("zmr_add_edge_policy()", ZMR_ADD_EDGE_POLICY, pattern, settings);
}

int32_t zmr_update_edge_policy(const TTransactionPattern* pattern, const TMonitorSettings* settings)
{
    return EdgePolicy("zmr_update_edge_policy()", ZMR_UPDATE_EDGE_POLICY, pattern, settings);
}

// Tries an add first and falls back on an update when the engine answers -800. With a third word
// of 1 the stored policy is already the same, so nothing more is sent and ZMR_POLICY_UNCHANGED is
// returned. With 0, an update follows: its 1 becomes ZMR_POLICY_UPDATED, and any other result is
// returned as it is. Add and update are separate exchanges, so the engine's state can change
// between them.
int32_t zmr_put_edge_policy(const TTransactionPattern* pattern, const TMonitorSettings* settings)
{
    int32_t same = 0;
    const int32_t rc = EdgePolicy("zmr_put_edge_policy()", ZMR_ADD_EDGE_POLICY, pattern, settings, &same);
    if (rc != kPolicyExists) return rc;
    if (same == 1) return ZMR_POLICY_UNCHANGED;
    const int32_t updated = zmr_update_edge_policy(pattern, settings);
    return updated == 1 ? ZMR_POLICY_UPDATED : updated;
}

int32_t zmr_remove_edge_policy(int32_t policyID)
{
    return Send("zmr_remove_edge_policy()", ZMR_REMOVE_EDGE_POLICY, TCLIEdgePolicyID{policyID});
}

int32_t zmr_add_threshold(int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                          const TTransactionPattern* pattern, uint8_t type)
{
    return Threshold("zmr_add_threshold()", ZMR_ADD_THRESHOLD, min, max, windowMinutes, windowFailPct, pattern, type);
}

int32_t zmr_update_threshold(int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                             const TTransactionPattern* pattern, uint8_t type)
{
    return Threshold("zmr_update_threshold()", ZMR_UPDATE_THRESHOLD, min, max, windowMinutes, windowFailPct, pattern,
                     type);
}

// A threshold is named by all three values together. A null transUUID is sent as zeros and is not
// refused.
int32_t zmr_remove_threshold(int32_t rootPatternID, const unsigned char* transUUID, int32_t patternID)
{
    TThresholdIdentity identity;
    std::memset(&identity, 0, sizeof identity);
    identity.rootPatternID = rootPatternID;
    CopyUUID(identity.parentTransUUID, transUUID);
    identity.patternID = patternID;
    return Send("zmr_remove_threshold()", ZMR_REMOVE_THRESHOLD, identity);
}

int32_t zmr_request_data_upload(int32_t requestID, int32_t policyID, const unsigned char* originUUID,
                                const unsigned char* parentUUID, const unsigned char* ownUUID, int32_t startTime,
                                int32_t endTime, uint8_t partial, uint8_t instance)
{
    static const char kName[] = "zmr_request_data_upload()";
    // Checked before the request is built, so 0 or a negative id costs no exchange. The three
    // UUIDs may each be null and then go out as zeros.
    if (policyID < 1) {
        VAKTLog(kComp, VAKT_LOG_MIN, "%s: Policy ID is invalid [%d] must be > 0\n", kName, policyID);
        return kUploadPolicyInvalid;
    }
    TCLIDataUploadRequest request;
    std::memset(&request, 0, sizeof request);
    request.requestID = requestID;
    request.policyID = policyID;
    CopyUUID(request.origin, originUUID);
    CopyUUID(request.parent, parentUUID);
    CopyUUID(request.own, ownUUID);
    request.startTime = startTime;
    request.endTime = endTime;
    request.partial = static_cast<int8_t>(partial);
    request.instance = static_cast<int8_t>(instance);
    return Send(kName, ZMR_REQUEST_DATA_UPLOAD, request);
}

int32_t zmr_set_upload_schedule(uint8_t startHour, uint8_t interval)
{
    return Send("zmr_set_upload_schedule()", ZMR_SET_UPLOAD_SCHEDULE, TCLIUploadSchedule{startHour, interval});
}

// The record's fields stand in another order than the parameters, so they are set by name; an
// initializer list in parameter order would mix up the ids.
int32_t zmr_set_threshold_violation_state(int32_t policyID, const unsigned char* transUUID, int32_t patternID,
                                          uint8_t violations)
{
    TThresholdViolationState state;
    std::memset(&state, 0, sizeof state);
    state.patternID = patternID;
    state.violations = violations;
    state.policyID = policyID;
    CopyUUID(state.transUUID, transUUID);
    return Send("zmr_set_threshold_violation_state()", ZMR_SET_THRESHOLD_VIOLATION_STATE, state);
}

int32_t zmr_dump(void) { return Send("zmr_dump()", ZMR_DUMP, nullptr, 0); }

int32_t zmr_debug(int32_t level) { return Send("zmr_debug()", ZMR_DEBUG, TCLILogLevel{level}); }

int32_t zmr_ping_engine(void) { return Send("zmr_ping_engine()", ZMR_PING_ENGINE, TCLIPing{0}); }

// Reads the first line of the engine's root file into buffer. Returns 1 on success, -2 when the
// file can't be opened or has no complete first line, -6 when the line doesn't fit, and -16 for a
// null or empty buffer. With ZMR_ROOT_UNTRUSTED the buffer holds the reason instead of a path, so
// callers must look at the result before using the text.
int32_t zmr_engine_root(char* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1) return kNullRecord;
    // Leaves an empty string behind for the later failures that write no text of their own.
    buffer[0] = '\0';
    char name[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
    std::string text;
    char chunk[512];
#ifdef _WIN32
    // The Windows form keeps the Windows engine's layout: no owners to check.
    std::FILE* in = std::fopen(name, "r");
    if (in == nullptr) return -2;
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0 && text.size() < 65536) text.append(chunk, n);
    std::fclose(in);
#else
    // Not followed through a link, nor waited on as a planted fifo.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With O_NOFOLLOW a link as the last part of the name fails with ELOOP. That case goes on to
    // be reported with a reason, while a missing or unreadable file is simply -2.
    if (fd < 0 && errno != ELOOP) return -2;
    std::string why;
    struct stat st {};
    if (fd < 0) {
        why = std::string(name) + " is a symbolic link";
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = std::string(name) + " is no regular file";
    } else {
        // Written by the engine: root's, or the user's its command socket is.
        struct stat engine {};
        // lstat doesn't follow a link at the socket's path, and only a real socket counts. A file
        // of uid 1000 passes when the socket also belongs to uid 1000; a file of uid 0 passes
        // without one.
        const bool engineOwns = ::lstat(ipcsock::EndpointPath(CLI_SOCKET_NAME).c_str(), &engine) == 0 &&
                                S_ISSOCK(engine.st_mode) && engine.st_uid == st.st_uid;
        if (st.st_uid != 0 && !engineOwns)
            why = std::string(name) + " is owned by uid " + std::to_string(static_cast<unsigned long>(st.st_uid)) +
                  ", not by root or the engine's user";
    }
    if (!why.empty()) {
        // In the link case nothing was opened and fd is still negative.
        if (fd >= 0) ::close(fd);
        VAKTLog(kComp, VAKT_LOG_MIN, "zmr_engine_root(): not trusted: %s", why.c_str());
        std::snprintf(buffer, static_cast<size_t>(size), "%s", why.c_str());
        return ZMR_ROOT_UNTRUSTED;
    }
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 65536) text.append(chunk, static_cast<size_t>(n));
    ::close(fd);
#endif
    const size_t end = text.find('\n');
    if (end == std::string::npos || end == 0) return -2;  // not written whole
    // One byte more than the line is needed for the terminator: a line of 6 characters fits a size
    // of 7, while a size of 6 gives -6.
    if (end + 1 > static_cast<size_t>(size)) return -6;
    std::memcpy(buffer, text.data(), end);
    buffer[end] = '\0';
    return 1;
}

int32_t zmr_set_correlator_suffix(const unsigned char* suffix, int32_t length)
{
    TCLICorrelatorSuffix payload;
    std::memset(&payload, 0, sizeof payload);
    // A negative length or a missing suffix is the empty suffix.
    uint32_t n = 0;
    // A suffix longer than the field is cut to the field's size without an error, and the length
    // sent is that of the cut suffix.
    if (suffix != nullptr && length > 0)
        n = static_cast<uint32_t>(length) < sizeof payload.suffix ? static_cast<uint32_t>(length)
                                                                  : static_cast<uint32_t>(sizeof payload.suffix);
    if (n > 0) std::memcpy(payload.suffix, suffix, n);
    payload.length = n;
    return Send("zmr_set_correlator_suffix()", ZMR_SET_CORR_SUFFIX, payload);
}

int32_t zmr_register_listener(uint16_t port)
{
    return Send("zmr_register_listener()", ZMR_REGISTER_LISTENER, TCLIListenerPort{port});
}

int32_t zmr_set_listener_filter(int32_t sessionID, int32_t policyApplies, int32_t policyID, int32_t filter)
{
    return Send("zmr_set_listener_filter()", ZMR_SET_LISTENER_FILTER,
                TCLIListenerFilter{sessionID, policyApplies, policyID, static_cast<uint32_t>(filter)});
}

int32_t zmr_deregister_listener(int32_t sessionID)
{
    return Send("zmr_deregister_listener()", ZMR_DEREGISTER_LISTENER, TCLIListenerSession{sessionID});
}

// A negative interval isn't refused: -1 is sent as 4294967295.
int32_t zmr_set_realtime_send_interval(int32_t interval)
{
    return Send("zmr_set_realtime_send_interval()", ZMR_SET_REALTIME_SEND_INT,
                TCLIRealtimeSendInterval{static_cast<uint32_t>(interval)});
}

// Mode 1 matches every record and looks at nothing else. Mode 2 compares entry 3 with first and
// entry 4 with second, where a second of "*" accepts any entry 4, even a null one. Other modes
// match nothing. In mode 2 the record must have entries up to index 4.
int theRawInfoRecordMatches(char** record, int mode, const char* first, const char* second)
{
    if (mode == 1) return 1;
    if (mode != 2 || record == nullptr || first == nullptr || second == nullptr) return 0;
    if (record[3] == nullptr || std::strcmp(record[3], first) != 0) return 0;
    if (std::strcmp(second, "*") == 0) return 1;
    return record[4] != nullptr && std::strcmp(record[4], second) == 0 ? 1 : 0;
}

long increaseStartTimer(long seconds) { return seconds + 86400; }

// Builds its request and decodes its reply itself and doesn't use RunCommand, as the exchange must
// be able to outlive the call. The status is to be used only when 1 is returned: a wrong layout is
// noticed after the record was copied.
int32_t zmr_engine_status(struct TZmrEngineStatus* status, int32_t timeoutMs)
{
    if (status == nullptr) return kNullRecord;
    // The exchange runs on a thread of its own: an engine that holds the
    // request unanswered (stopped, hung) costs the caller timeoutMs, not forever.
    struct TExchange {
        // Shared by caller and worker, and guarded by m until the worker is joined. It is held by
        // shared_ptr, so after a timeout the worker still has somewhere to write, and the last
        // holder frees it.
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
        int32_t result = -1;
        char reply[ZMR_MSG_BUFFER] = {};
    };
    auto exchange = std::make_shared<TExchange>();
    std::thread worker([exchange] {
        // Same form as DefaultWrite's header: process id, then command id. The ping payload behind
        // it stays zero.
        char request[ZMR_REQUEST_HEADER + sizeof(TCLIPing)] = {};
        const uint32_t pid = TakeProcessID();
        const uint32_t id = ZMR_ENGINE_STATUS;
        std::memcpy(request, &pid, 4);
        std::memcpy(request + 4, &id, 4);
        // The exchange fills a buffer of the worker's own, so the mutex isn't held while the
        // engine is waited for. Otherwise the caller couldn't take the mutex again to return at
        // its timeout.
        auto reply = std::make_unique<char[]>(ZMR_MSG_BUFFER);
        std::memset(reply.get(), 0, ZMR_MSG_BUFFER);
        const int32_t rc = vakt_send_and_rcv(request, static_cast<int>(sizeof request), reply.get());
        std::lock_guard<std::mutex> lock(exchange->m);
        exchange->result = rc;
        std::memcpy(exchange->reply, reply.get(), ZMR_MSG_BUFFER);
        exchange->finished = true;
        exchange->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(exchange->m);
    // The predicate covers a worker that finished before the wait began, as well as wakeups
    // without a cause. A negative timeout counts as 0.
    const bool answered = exchange->done.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                                  [&exchange] { return exchange->finished; });
    if (!answered) {
        lock.unlock();
        worker.detach();  // it ends when the exchange does; the state it writes is its own
        VAKTLog(kComp, VAKT_LOG_MIN, "zmr_engine_status(): no answer within %d ms", static_cast<int>(timeoutMs));
        return ZMR_STATUS_NO_ANSWER;
    }
    lock.unlock();
    // Once the worker has ended nobody else writes the exchange, so the lines below read it
    // without the lock.
    worker.join();
    if (exchange->result != 1) return exchange->result;
    uint32_t marker = 0;
    int32_t result = 0;
    std::memcpy(&marker, exchange->reply, 4);
    std::memcpy(&result, exchange->reply + 4, 4);
    if (marker != CLI_REPLY_MARKER) return ZMR_BAD_REPLY;
    if (result != 1) return result;
    std::memcpy(status, exchange->reply + 8, sizeof *status);
    if (status->layout != ZMR_STATUS_LAYOUT) return ZMR_BAD_REPLY;
    // The last byte of each text is overwritten, so both end within their fields even if the
    // engine filled them completely.
    status->version[sizeof status->version - 1] = '\0';
    status->root[sizeof status->root - 1] = '\0';
    return 1;
}

}  // extern "C"

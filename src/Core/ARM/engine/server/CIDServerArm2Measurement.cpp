// The ARM 2.0 measuring calls and the extensions of this engine. They only
// decide whether a start is measured, which correlator goes back and which
// handle names the instance; "RawTProc" pairs the records they queue.
#include <cstring>
#include <memory>
#include <utility>

#include "engine/model/CArmCorrelator.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/model/CRawTransaction.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/policies/CThreshholdManager.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/model/TArmTransUUID.h"
#include "util/debug/VaktErrors.h"

namespace {
const char kStartFn[] = "CIDServer::arm_start()";
// "0x" and the hex text of a whole 168-byte correlator area.
constexpr size_t kHexSize = 2 + 2 * sizeof(arm_app_correlator_t) + 1;

// A default-built correlator carrying the ignore mark. arm_start falls back on it for a badly
// formed parent correlator and when no edge policy yields one, so current is non-null on each path
// by the time the thread ID is set and the reply is filled.
std::unique_ptr<CArmCorrelator> IgnoredCorrelator() {
    auto correlator = std::make_unique<CArmCorrelator>();
    correlator->SetIgnoreCorrelator(true);
    return correlator;
}

// A response time given in milliseconds; false for a negative one.
bool ResponseFromMs(long ms, CzelTimestamp& out) {
    // Zero is accepted; on a negative value out is left as it was, so the caller has to test the
    // result before using it.
    if (ms < 0) return false;
    // The whole seconds and the rest are split, and the rest becomes nanoseconds: 2345 ms gives 2
    // s and 345 * 1000000 = 345000000 ns.
    out = CzelTimestamp(static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000000L));
    return true;
}

// A report time of 0,0 was not stamped by the caller: the engine's now.
CzelTimestamp ReportTime(long seconds, long nanoseconds) {
    // Both parts must be zero to count as unstamped. A time of 0 s and 5 ns is taken as given.
    if (seconds == 0 && nanoseconds == 0) {
        CzelTimestamp now;
        CzelTimeUtil::GetCurrentTimestamp(now);
        return now;
    }
    return CzelTimestamp(static_cast<uint32_t>(seconds), static_cast<uint32_t>(nanoseconds));
}
}  // namespace

// Decides the fate of one start. With a valid parent correlator from our own management server it
// becomes a child of that parent, and no edge policy is asked. Without any parent correlator the
// edge policy decides. A foreign or badly formed parent leads to an ignored start. The result is
// the new handle, ARM_IGNORE_ID for a start that is not recorded, or VAKT_IDNOTVALID for an
// unknown class or a record the queue refused.
long CIDServer::arm_start(long classId, long flags, const arm_user_data1_t& userData, long dataSize,
                          const CzelTimestamp& startTime, _TIPCIdentifier sender, bool& correlatorPresent,
                          arm_app_correlator_t& correlator, int64_t startedAtNs) {
    long handle = VAKT_IDNOTVALID;
    bool ignore = false;
    // Both managers are looked up once, on the first start, and the pointers are kept for later
    // calls. Either may be null and is tested before use: without thresholds the pattern ID is not
    // set, without policies a start that has no parent is ignored.
    static CThreshholdManager* thresholds = CThreshholdManager::GetInstance();
    static CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();
    CArmTransactionClass cls;
    const bool found = GetTransactionClass(classId, cls) == 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER trxClassID(%d), Correlator Flags[%d], Metric Flags[%d]",
                    kStartFn, static_cast<int>(classId), userData.flags[0], userData.flags[1]);
    // Cleared before anything can fail, so the caller does not read correlator unless the end of
    // this method sets the flag again.
    correlatorPresent = false;
    if (!found) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CIDServer::arm_start(%d) - Transaction Class NOT found",
                        static_cast<int>(classId));
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - This error is to be expected if the respengine has gone down and come up since the ARM "
                        "application called the arm_getid() API.",
                        kStartFn);
    } else {
        the_CArmApplicationList->Exists(cls.VApplicationID);
        // The ID is drawn before it is known whether the start will be kept, because the record
        // needs it and the policy lookup needs the record. An ignored start therefore uses up an
        // ID that the caller does not see.
        handle = VIDGenerator.GetID();
        // Built ahead of the correlators, since CreateChildCorrelator, FindEdgePolicy and
        // CreateCorrelatorForTransaction all take the record as input. Its two correlator
        // arguments stay null here and are filled in once the choice is made.
        CRawTransaction raw(ARM_START, cls, static_cast<int32_t>(handle), static_cast<int32_t>(flags), userData,
                            static_cast<int32_t>(dataSize), startTime, nullptr, nullptr);
        // Stays 0 when the caller has no monotonic time, as with the starts made by
        // arm_completeTransaction and arm_transactionReport.
        raw.set_VMonotonicNs(startedAtNs);
        std::unique_ptr<CArmCorrelator> parent;
        std::unique_ptr<CArmCorrelator> current;
        char hex[kHexSize] = {0};
        if (CorrelatorPassed(userData, dataSize)) {
            // Converted before the validity check so that the message about a badly formed
            // correlator can print the same text.
            CArmCorrelator::ToHex(userData.correlator, hex);
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s received parent correlator[%s].", kStartFn, hex);
            if (CArmCorrelator::IsCorrelatorValid(userData)) {
                parent = std::make_unique<CArmCorrelator>(userData);
                current = std::make_unique<CArmCorrelator>();
                const CUUID* ours = CEUInfo::GetManagementServerUUID();
                // If our own management server UUID is not known, the parent cannot be matched and
                // is treated like one from a different server.
                if (ours == nullptr || parent->get_VManagementServerUUID() != *ours) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "%s : Received correlator for parent transaction managed by a different "
                                    "management server, unable to process.",
                                    kStartFn);
                    char uuid[2 + 2 * CUUID::kSize + 1] = {0};
                    CArmCorrelator::ToHex(reinterpret_cast<const char*>(parent->get_VManagementServerUUID().GetBytes()),
                                          uuid, CUUID::kSize);
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Offending Management Server UUID: %s",
                                    kStartFn, uuid);
                    // Two separate marks: this one travels in the correlator given back to the
                    // application, while the local ignore flag keeps the record off the queue and
                    // turns the handle into ARM_IGNORE_ID.
                    current->SetIgnoreCorrelator(true);
                    ignore = true;
                } else {
                    // Has to run before the threshold lookup, which reads the origin pattern ID
                    // back from current.
                    current->CreateChildCorrelator(raw, parent.get());
                    TArmTransUUID transUUID;
                    // The lookup key mixes two sources: the host is the parent's, the transaction
                    // class is the one being started here.
                    transUUID.set_hostid(reinterpret_cast<const char*>(parent->get_VHostUUID().GetBytes()));
                    transUUID.set_transid(cls.VTransClassID);
                    TArmName appName, appUser, tranName;
                    GetTransactionInstanceData(classId, appName, appUser, tranName, nullptr);
                    if (thresholds != nullptr)
                        current->set_VPatternID(static_cast<int32_t>(thresholds->FindThreshholdPatternID(
                            current->get_VOriginPatternID(), transUUID, appName, appUser, tranName)));
                    // cls is a local object filled by the lookup, so drawing a sequence number
                    // from it would not advance the registered class. The number is taken through
                    // a pointer to the registered one instead. If that lookup fails, the child
                    // goes on without a sequence value set here.
                    CArmTransactionClass* live = nullptr;
                    if (GetTransactionClassPtr(classId, &live) == 0 && live != nullptr)
                        current->SetInstanceSequenceValue(live->getNextSequenceValue());
                }
            } else {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "CIDServer::arm_start - Application passed an unsupported or badly formed correlator ");
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "correlator = %s", hex);
                current = IgnoredCorrelator();
                ignore = true;
            }
        } else {
            bool matched = false;
            std::shared_ptr<CEdgePolicy> policy =
                policies != nullptr ? policies->FindEdgePolicy(&raw, &matched) : nullptr;
            // No parent was passed, so this start is the first of its chain and its correlator
            // comes from the policy that matches the record.
            if (policy) current = policy->CreateCorrelatorForTransaction(raw);
            // A missing policy and a policy that makes no correlator end the same way: the start
            // is not measured, yet the application still gets a correlator, marked to be ignored.
            if (!policy || !current) {
                current = IgnoredCorrelator();
                ignore = true;
            } else {
                // Discovery marks only the correlator. The local flag stays false, so a start that
                // is in schedule is still queued and gets a real handle.
                if (policy->IsDiscoveryMode()) current->SetIgnoreCorrelator(true);
                // Outside the schedule both marks are set: nothing is queued and the correlator
                // going back is marked as ignored too.
                if (!policy->ShouldKeepNewTransInstance()) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                    "CIDServer::arm_start(%d) - skipping this start, not in schedule",
                                    static_cast<int>(classId));
                    current->SetIgnoreCorrelator(true);
                    ignore = true;
                } else {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "CIDServer::arm_start(%d) - Honoring this start!",
                                    static_cast<int>(classId));
                }
            }
        }
        // Set before current is attached to the record and copied into the reply, so that it is in
        // place for both.
        current->set_VThreadID(sender);
        raw.set_VCorrelator(current.get());
        raw.set_VParentCorrelator(parent.get());
        // Filled for ignored starts as well, so that the ignore mark can reach the application.
        // For an unknown class this point is not reached and correlator keeps what the caller had
        // in it.
        current->GetTArmCorrelator(correlator);
        if (ignore) {
            handle = ARM_IGNORE_ID;
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "CIDServer::arm_start(%d) - Returning ARM_IGNORE_ID[%d]",
                            static_cast<int>(classId), static_cast<int>(handle));
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "CIDServer::arm_start(%d) - adding record to the Raw transaction queue",
                            static_cast<int>(classId));
            // A refused record costs the start its handle. Otherwise the application would go on
            // to update and stop an instance whose start the queue's reader has not received.
            if (the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout) != 0) handle = VAKT_IDNOTVALID;
        }
    }
    GetCurrentTTimestamp(VStatistics.last_start);
    // Copied rather than read from the clock again, so that both fields show the same instant.
    VStatistics.last_call = VStatistics.last_start;
    ++VStatistics.start_counter_a;
    ++VStatistics.start_counter_b;
    if (handle <= 0) ++VStatistics.failed_calls;
    // Only ignored starts are counted apart. A failed start goes into start_calls as well as into
    // failed_calls.
    if (handle == ARM_IGNORE_ID)
        ++VStatistics.ignored_start_calls;
    else
        ++VStatistics.start_calls;
    VStatistics.last_start_handle = static_cast<uint32_t>(handle);
    // found is needed besides the handle because correlator is written only when the class was
    // found.
    if (handle >= 0 && found) {
        correlatorPresent = true;
        char hex[kHexSize] = {0};
        CArmCorrelator::ToHex(correlator, hex);
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT startHandle(%d) correlator(%s)", kStartFn,
                        static_cast<int>(handle), hex);
    }
    return handle;
}

// Queues an update for a running instance. No class is looked up: the handle alone ties the record
// to its start. A handle of zero or less queues nothing and is returned unchanged; otherwise the
// result is that of the queue, 0 for success. The call is counted in either case.
long CIDServer::arm_update(long startHandle, long flags, const TArmUpdateBuffer& buffer, long dataSize,
                           const CzelTimestamp& time) {
    long rc = startHandle;
    if (startHandle > 0) {
        CRawTransaction raw(ARM_UPDATE, static_cast<int32_t>(startHandle), static_cast<int32_t>(flags), buffer,
                                  static_cast<int32_t>(dataSize), time);
        rc = the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout);
    }
    GetCurrentTTimestamp(VStatistics.last_update);
    VStatistics.last_call = VStatistics.last_update;
    ++VStatistics.update_calls;
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_update - Start-handle = %d", static_cast<int>(startHandle));
    return rc;
}

long CIDServer::arm_stop(long startHandle, long status, long flags, const arm_user_data1_t& userData, long dataSize,
                         const CzelTimestamp& stopTime, _TIPCIdentifier, int64_t stoppedAtNs) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s startHandle[%d] status[%d]", "CIDServer::arm_stop()",
                    static_cast<int>(startHandle), static_cast<int>(status));
    // As in arm_update, a handle that is not positive is handed straight back, while for a
    // positive one the queue's result replaces it.
    long rc = startHandle;
    if (startHandle > 0) {
        CRawTransaction raw(ARM_STOP, static_cast<int32_t>(startHandle), static_cast<int32_t>(flags), userData,
                            static_cast<int32_t>(dataSize), stopTime, static_cast<int32_t>(status));
        // Pairs with the value arm_start stores in its record; it is 0 if the caller did not
        // supply one.
        raw.set_VMonotonicNs(stoppedAtNs);
        rc = the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout);
    }
    GetCurrentTTimestamp(VStatistics.last_stop);
    VStatistics.last_call = VStatistics.last_stop;
    ++VStatistics.stop_calls;
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_stop - Start-handle = %d", static_cast<int>(startHandle));
    return rc;
}

// Ends an instance whose duration the caller has measured itself. The record carries that duration
// next to the completion time, so it does not have to be worked out from the start. A negative
// duration gives VAKT_IDNOTVALID and queues nothing.
long CIDServer::arm_completeTransactionInstance(long startHandle, long responseMs, long status,
                                                const CzelTimestamp& time, _TIPCIdentifier) {
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_completeTransactionInstance - Start");
    long rc = VAKT_IDNOTVALID;
    CzelTimestamp response;
    // A negative response time would read as some 49 days.
    if (ResponseFromMs(responseMs, response)) {
        // This call brings no user data, so the record gets a zeroed block with flags and size of
        // 0.
        const arm_user_data1_t none{};
        CRawTransaction raw(ARM_COMPLETETRANSACTIONINSTANCE, static_cast<int32_t>(startHandle), 0, none, 0, time,
                            static_cast<int32_t>(status));
        raw.set_VResponseTime(response);
        rc = the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout);
        if (rc != 0)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "ERROR: CIDServer::arm_completeTransactionInstance failed [%d] to add the raw transaction "
                            "to the raw transaction queue.",
                            static_cast<int>(rc));
    }
    // Counted as a stop, since it ends the instance; refused calls are counted too.
    GetCurrentTTimestamp(VStatistics.last_stop);
    VStatistics.last_call = VStatistics.last_stop;
    ++VStatistics.stop_calls;
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_completeTransactionInstance - End");
    return rc;
}

// Reports a whole transaction in one call by making a start and then a completion under the same
// handle. Both records carry the same time, and the duration lies only in the response time of the
// second. Returns the handle, ARM_IGNORE_ID if the start was ignored, or VAKT_IDNOTVALID.
long CIDServer::arm_completeTransaction(long classId, long responseMs, long status, const CzelTimestamp& time,
                                        _TIPCIdentifier sender) {
    long handle = VAKT_IDNOTVALID;
    CArmTransactionClass cls;
    // Tested before arm_start is called, because the completion would refuse a negative duration
    // and leave behind a queued start with nothing to end it.
    if (responseMs < 0) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_completeTransaction - negative response time %d",
                          static_cast<int>(responseMs));
    } else if (GetTransactionClass(classId, cls) != 0) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER,
                          "CIDServer::arm_completeTransaction - Transaction Class NOT found - starthandle = %d ",
                          static_cast<int>(handle));
    } else {
        the_CArmApplicationList->Exists(cls.VApplicationID);
        const arm_user_data1_t none{};
        // arm_start needs somewhere to put its correlator. This call has no way to return one, so
        // both values are dropped.
        bool present = false;
        arm_app_correlator_t discarded{};
        handle = arm_start(classId, 0, none, 0, time, sender, present, discarded);
        if (handle == VAKT_IDNOTVALID) {
            CzelLog::DebugMsg(VAKT_COMP_ARMSERVER,
                              "CIDServer::arm_completeTransaction - Transaction Class NOT found - if "
                              "(transaction_instance != VAKT_IDNOTVALID) - starthandle = %d ",
                              static_cast<int>(handle));
        } else if (handle != ARM_IGNORE_ID) {
            // Reached only with a queued start. An ignored one has no record to complete, and its
            // handle goes back to the caller as it is.
            if (arm_completeTransactionInstance(handle, responseMs, status, time, sender) != 0)
                handle = VAKT_IDNOTVALID;
        }
    }
    // The calls made above keep their own counts, so one successful report adds one each to
    // start_calls, stop_calls and complete_calls.
    GetCurrentTTimestamp(VStatistics.last_complete);
    VStatistics.last_call = VStatistics.last_complete;
    if (handle <= 0) ++VStatistics.failed_calls;
    ++VStatistics.complete_calls;
    VStatistics.last_start_handle = static_cast<uint32_t>(handle);
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_completeTransaction - Start-handle = %d",
                      static_cast<int>(handle));
    return handle;
}

// Reports a finished transaction with its user data. The start time is worked out backwards,
// arm_start makes the decision and queues the start, and a second record with the same handle then
// adds the response time, status and report time.
long CIDServer::arm_transactionReport(long classId, long flags, const arm_user_data1_t& userData, long dataSize,
                                      long firstSeconds, long firstNanoseconds, long status, long secondSeconds,
                                      long secondNanoseconds, _TIPCIdentifier sender, bool& correlatorPresent,
                                      arm_app_correlator_t& correlator) {
    long handle = VAKT_IDNOTVALID;
    correlatorPresent = false;
    CArmTransactionClass cls;
    if (GetTransactionClass(classId, cls) != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "ERROR: CIDServer::arm_transactionReport failed to find transaction class ID [%d].",
                        static_cast<int>(classId));
    } else {
        the_CArmApplicationList->Exists(cls.VApplicationID);
        // arm_start builds its own parent object and does not hand it out, so the report record
        // needs one of its own. Only the form is checked here; arm_start also compares the
        // management server, and when it ignores the start no report record is made.
        std::unique_ptr<CArmCorrelator> parent;
        if (CorrelatorPassed(userData, dataSize)) {
            if (CArmCorrelator::IsCorrelatorValid(userData))
                parent = std::make_unique<CArmCorrelator>(userData);
            else
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "ERROR: CIDServer::arm_transactionReport - Application passed a badly formed correlator");
        }
        // The client sends the response time first and the report time second.
        const CzelTimestamp response(static_cast<uint32_t>(firstSeconds), static_cast<uint32_t>(firstNanoseconds));
        const CzelTimestamp report = ReportTime(secondSeconds, secondNanoseconds);
        // The application gives no start time. With a report time of 100 s and a response time of
        // 2.5 s the start is placed at 97.5 s.
        const CzelTimestamp start = report - response;
        // A badly formed parent correlator comes back from here as ARM_IGNORE_ID, so a report
        // record with a correlator passed but no parent set does not arise.
        handle = arm_start(classId, flags, userData, dataSize, start, sender, correlatorPresent, correlator);
        if (handle == VAKT_IDNOTVALID) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "ERROR: CIDServer::arm_transactionReport - arm_start failed[%d] for transaction class ID[%d]",
                            static_cast<int>(handle), static_cast<int>(classId));
        } else if (handle == ARM_IGNORE_ID) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "CIDServer::arm_transactionReport - arm_start worked but we got the ignore trans instance ID");
        } else {
            // The record keeps its start's correlator whether or not the
            // application asked for one: without it the reader cannot find
            // the edge policy and drops the measured record.
            std::unique_ptr<CArmCorrelator> generated;
            if (correlatorPresent) generated = std::make_unique<CArmCorrelator>(correlator);
            // Decides only which message is logged. correlatorPresent and correlator go back as
            // arm_start left them, even if the application did not ask for one.
            if (CorrelatorRequested(userData, dataSize)) {
                if (correlatorPresent) {
                    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER,
                                      "CIDServer::arm_transactionReport - A new correlator was generated");
                } else {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "ERROR: CIDServer::arm_transactionReport - app requested a correlator but one "
                                    "wasn't generated by the arm_start call");
                }
            } else {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "CIDServer::arm_transactionReport - app doesn't want a correlator generated");
            }
            const CRawTransaction raw(ARM_TRANSACTIONREPORT, cls, static_cast<int32_t>(handle), response,
                                      static_cast<int32_t>(status), report, flags, userData,
                                      static_cast<int32_t>(dataSize), generated.get(), parent.get());
            // The start record is already on the queue by now. If this one is refused, the caller
            // gets VAKT_IDNOTVALID.
            if (the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout) != 0) handle = VAKT_IDNOTVALID;
        }
    }
    // Stamped as a start once more after arm_start's own stamp, so last_start and last_call show
    // the end of the whole report.
    GetCurrentTTimestamp(VStatistics.last_start);
    VStatistics.last_call = VStatistics.last_start;
    if (handle <= 0) ++VStatistics.failed_calls;
    ++VStatistics.report_calls;
    VStatistics.last_start_handle = static_cast<uint32_t>(handle);
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_transactionReport - returing Start-handle = %d",
                      static_cast<int>(handle));
    return handle;
}

// Turns the report into a completion of an existing instance. The flags and the user data play no
// part. A negative response time returns VAKT_IDNOTVALID without touching the statistics; the stop
// is counted in arm_completeTransactionInstance.
long CIDServer::arm_transactionInstanceReport(long startHandle, long, const arm_user_data1_t&, long,
                                              long firstSeconds, long firstNanoseconds, long status,
                                              long secondSeconds, long secondNanoseconds, _TIPCIdentifier sender) {
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_transactionInstanceReport - Start");
    long rc = VAKT_IDNOTVALID;
    if (firstSeconds >= 0 && firstNanoseconds >= 0) {
        // Anything below a millisecond is dropped: 2 s and 345678901 ns give 2000 + 345 = 2345 ms,
        // which the completion turns back into 2 s and 345000000 ns.
        const long ms = firstSeconds * 1000L + firstNanoseconds / 1000000L;
        rc = arm_completeTransactionInstance(startHandle, ms, status, ReportTime(secondSeconds, secondNanoseconds),
                                             sender);
    }
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_transactionInstanceReport - End");
    return rc;
}

// Attaches a block of metric data to a running instance through the queue. Returns the queue's
// result, or VAKT_IDNOTVALID for a handle that is not positive; unlike arm_update and arm_stop it
// does not hand such a handle back.
long CIDServer::arm_associateMetricData(long startHandle, char* data, long length) {
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_associateMetricData - Start");
    long rc = VAKT_IDNOTVALID;
    if (startHandle > 0) {
        const CRawTransaction raw(ARM_ASSOCIATEMETRICDATA, static_cast<int32_t>(startHandle), data, length);
        rc = the_CRawTransactionQueue->AddRawTransaction(std::move(raw), VRawQueueTimeout);
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "ERROR: CIDServer::arm_associateMetricData - passed an invalid start handle [%d]",
                        static_cast<int>(startHandle));
    }
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_associateMetricData - End");
    // Refused handles are counted as well. No time field is stamped here, so last_call keeps the
    // time of an earlier call.
    ++VStatistics.associate_calls;
    return rc;
}

// The ARM 2.0 registration calls: arm_init, arm_getid and arm_end. They run
// on "CIDSrvMan" only, which alone writes the statistics words.
#include "engine/server/CIDServer.h"
#include "util/log/CzelLog.h"
#include "util/debug/VaktErrors.h"

namespace {
// Names are cut in the log lines only; the registries get them whole.
constexpr int kInitLogMax = 8191;
// Applied separately to the transaction name and to the detail, so one ENTER line can carry up to
// 4191 bytes of each.
constexpr int kGetIdLogMax = 4191;
const char kGetIdFn[] =
    "CIDServer::arm_getid(appl_id,TArmRawName,TArmRawName,arm_int32_t,arm_user_data101_t,arm_int32_t)";
}  // namespace

// Registers a name and user pair and returns what the application list answers. A null name or
// user is registered as empty text.
long CIDServer::arm_init(const char* name, const char* user, unsigned short* status) {
    // Stamped here and again after the call: while ApplicationInit runs, last_init holds the entry
    // time, afterwards the time of completion.
    GetCurrentTTimestamp(VStatistics.last_init);
    const TArmName appName(name != nullptr ? name : "");
    const TArmName appUser(user != nullptr ? user : "");
    // Gives ApplicationInit a place to write when the caller passes no status; the value is then
    // dropped.
    unsigned short ignored = 0;
    const long rc = the_CArmApplicationList->ApplicationInit(
        appName, appUser, reinterpret_cast<char*>(status != nullptr ? status : &ignored));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "CIDServer::arm_init [%.*s] appID[%d]", kInitLogMax,
                    name != nullptr ? name : "", static_cast<int>(rc));
    GetCurrentTTimestamp(VStatistics.last_init);
    VStatistics.last_call = VStatistics.last_init;
    ++VStatistics.init_calls;
    VStatistics.last_init_rc = static_cast<uint32_t>(rc);
    if (rc <= 0) ++VStatistics.failed_calls;
    return rc;
}

long CIDServer::arm_getid(long appId, char* tranName, char* tranDetail, long flags,
                          const arm_user_data101_t& metaData, long metaDataSize) {
    // An application that fails the check below leaves this code in place, and it passes through
    // the same statistics and EXIT line as a real result.
    long rc = VAKT_IDNOTVALID;
    GetCurrentTTimestamp(VStatistics.last_getid);
    const char* name = tranName != nullptr ? tranName : "";
    const char* detail = tranDetail != nullptr ? tranDetail : "";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER appl_id(%d), tran_name[%.*s] tran_detail[%.*s]",
                    kGetIdFn, static_cast<int>(appId), kGetIdLogMax, name, kGetIdLogMax, detail);
    // The sign is tested first, so an ID of 0 or below is refused without a lookup in the list.
    if (appId > 0 && the_CArmApplicationList->Exists(appId)) {
        rc = the_CArmTransactionClassList->GetID(appId, name, detail, flags, metaData, metaDataSize);
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_getid - application ID = %d ", static_cast<int>(appId));
    } else {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_getid - application ID not found = %d ",
                          static_cast<int>(appId));
    }
    GetCurrentTTimestamp(VStatistics.last_getid);
    VStatistics.last_call = VStatistics.last_getid;
    // Zero counts as a failure here, as in arm_init, because a usable ID is above zero.
    if (rc <= 0) ++VStatistics.failed_calls;
    ++VStatistics.getid_calls;
    VStatistics.last_getid_rc = static_cast<uint32_t>(rc);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT transClassID(%d)", kGetIdFn, static_cast<int>(rc));
    return rc;
}

// Ends the application by its ID alone; the other three parameters are unnamed and play no part in
// the result.
long CIDServer::arm_end(long appId, long, char*, long) {
    const long rc = the_CArmApplicationList->ApplicationEnd(appId);
    GetCurrentTTimestamp(VStatistics.last_end);
    VStatistics.last_call = VStatistics.last_end;
    ++VStatistics.end_calls;
    VStatistics.last_init_rc = static_cast<uint32_t>(appId);
    // Zero is a success for this call, so the test is for below zero, unlike the two calls that
    // return an ID.
    if (rc < 0) ++VStatistics.failed_calls;
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::arm_end - Application id = %d", static_cast<int>(appId));
    return rc;
}

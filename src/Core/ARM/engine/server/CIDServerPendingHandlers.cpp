// The ARM 2.0 call handlers that come with the ARM 2.0 part of the engine.
// Until then each call is answered with VAKT_GENERIC_ERROR, so a client
// never takes an unserved call for a success.
#include "CIDServer.h"
#include "CzelLog.h"

namespace {
long NotServed(const char* call) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "CIDServer::%s - not served by this engine", call);
    return VAKT_GENERIC_ERROR;
}
}  // namespace

long CIDServer::arm_init(const char*, const char*, unsigned short*) { return NotServed("arm_init"); }

long CIDServer::arm_getid(long, char*, char*, long, const arm_user_data101_t&, long) {
    return NotServed("arm_getid");
}

long CIDServer::arm_end(long, long, char*, long) { return NotServed("arm_end"); }

long CIDServer::arm_start(long, long, const arm_user_data1_t&, long, const CzelTimestamp&, _TIPCIdentifier,
                          bool& correlatorPresent, arm_app_correlator_t&) {
    correlatorPresent = false;
    return NotServed("arm_start");
}

long CIDServer::arm_update(long, long, const TArmUpdateBuffer&, long, const CzelTimestamp&) {
    return NotServed("arm_update");
}

long CIDServer::arm_stop(long, long, long, const arm_user_data1_t&, long, const CzelTimestamp&,
                         _TIPCIdentifier) {
    return NotServed("arm_stop");
}

long CIDServer::arm_completeTransaction(long, long, long, const CzelTimestamp&, _TIPCIdentifier) {
    return NotServed("arm_completeTransaction");
}

long CIDServer::arm_completeTransactionInstance(long, long, long, const CzelTimestamp&, _TIPCIdentifier) {
    return NotServed("arm_completeTransactionInstance");
}

long CIDServer::arm_transactionReport(long, long, const arm_user_data1_t&, long, long, long, long, long, long,
                                      _TIPCIdentifier, bool& correlatorPresent, arm_app_correlator_t&) {
    correlatorPresent = false;
    return NotServed("arm_transactionReport");
}

long CIDServer::arm_transactionInstanceReport(long, long, const arm_user_data1_t&, long, long, long, long, long,
                                              long, _TIPCIdentifier) {
    return NotServed("arm_transactionInstanceReport");
}

long CIDServer::arm_associateMetricData(long, char*, long) { return NotServed("arm_associateMetricData"); }

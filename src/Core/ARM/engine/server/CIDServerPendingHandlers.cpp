// The ARM call handlers that come with the ARM 4.0 part of the engine.
// Until then each call is answered with VAKT_GENERIC_ERROR, so a client
// never takes an unserved call for a success.
#include "CIDServer.h"
#include "CzelLog.h"

namespace {
// Logs at VAKT_LOG_MAX that the call came in and returns the error code. The name is passed as an
// argument to %s, so a new handler only has to hand in its own name and never builds a format
// string.
long NotServed(const char* call) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "CIDServer::%s - not served by this engine", call);
    return VAKT_GENERIC_ERROR;
}

// Keeps two results apart: the error goes to the client in reply.rc, while the returned 0 says
// that the message itself was handled. In the request loop a nonzero code from ProcessMessage()
// withdraws the answer and counts towards the ten failures in a row that end the loop, so an
// unserved call must not be reported that way.
long NotServed(const char* call, TArmReplyMessage& reply) {
    reply.rc = static_cast<int32_t>(NotServed(call));
    return 0;
}
}  // namespace

// The request parameter has no name because nothing in it is read. Of the reply only rc is written
// here, and no registration takes place.
long CIDServer::arm_register_application(const TArm4RegisterApplication&, TArmReplyMessage& reply) {
    return NotServed("arm_register_application", reply);
}

long CIDServer::arm_register_metric(const TArm4RegisterMetric&, TArmReplyMessage& reply) {
    return NotServed("arm_register_metric", reply);
}

long CIDServer::arm_register_transaction(const TArm4RegisterTransaction&, TArmReplyMessage& reply) {
    return NotServed("arm_register_transaction", reply);
}

long CIDServer::arm_start_application(const TArm4StartApplication&, TArmReplyMessage& reply) {
    return NotServed("arm_start_application", reply);
}

long CIDServer::arm_stop_application(const TArm4StopApplication&, TArmReplyMessage& reply) {
    return NotServed("arm_stop_application", reply);
}

long CIDServer::arm_destroy_application(const TArm4DestroyApplication&, TArmReplyMessage& reply) {
    return NotServed("arm_destroy_application", reply);
}

// The identifier and the flag are ignored like the request, but must stay in the signature to
// match the declaration in the class.
long CIDServer::arm_start_transaction(const TArm4StartTransaction&, TArmReplyMessage& reply,
                                      const _TIPCIdentifier&, bool) {
    return NotServed("arm_start_transaction", reply);
}

long CIDServer::arm_stop_transaction(const TArm4StopTransaction&, TArmReplyMessage& reply,
                                     const _TIPCIdentifier&) {
    return NotServed("arm_stop_transaction", reply);
}

long CIDServer::arm_update_transaction(const TArm4UpdateTransaction&, TArmReplyMessage& reply) {
    return NotServed("arm_update_transaction", reply);
}

long CIDServer::arm_discard_transaction(const TArm4DiscardTransaction&, TArmReplyMessage& reply) {
    return NotServed("arm_discard_transaction", reply);
}

// No correlator is put in the reply, so a caller has to look at rc before it uses one.
long CIDServer::arm_generate_correlator(const TArm4GenerateCorrelator&, TArmReplyMessage& reply,
                                        const _TIPCIdentifier&) {
    return NotServed("arm_generate_correlator", reply);
}

long CIDServer::arm_report_transaction(const TArm4ReportTransaction&, TArmReplyMessage& reply,
                                       const _TIPCIdentifier&) {
    return NotServed("arm_report_transaction", reply);
}

// A reply record of any bytes as the ARM 4.0 client reads it: the request
// number it names, a start's handle and correlator (at 16) or a generated
// correlator, and that correlator as the caller then reads it (its length
// and flags) and hands it on as a parent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "librespmeter/arm4/Arm4Correlators.h"
#include "librespmeter/arm4/Arm4Replies.h"
#include "librespmeter/core/CClientIPC.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmMessage.h"
#include "arm4.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void ReadAsCaller(const arm_correlator_t& correlator) {
    arm_correlator_length_t length = 0;
    arm_get_correlator_length(&correlator, &length);
    arm_boolean_t flag = ARM_FALSE;
    arm_get_correlator_flags(&correlator, ARM_CORR_FLAGNUM_APP_TRACE, &flag);
    arm_get_correlator_flags(&correlator, ARM_CORR_FLAGNUM_AGENT_TRACE, &flag);
    arm_correlator_t work;
    const arm_correlator_t* parent = accountForBridgeCorrelator(&correlator, work);
    isIgnoreCorrelator(parent);
    hasPolicy(parent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t mode = in.U8();
    TArmReplyMessage reply;
    in.Fill(&reply, sizeof reply);
    const auto* raw = reinterpret_cast<const unsigned char*>(&reply);

    // The number read is the three bytes at 5, low first; an engine's echo
    // of any request number reads back as its low 24 bits.
    const uint32_t named = ReplyRequestNumber(reply);
    Check(named == (raw[5] | raw[6] << 8 | static_cast<uint32_t>(raw[7]) << 16), "request number misread");
    TArmReplyMessage echo = reply;
    const uint32_t number = in.U32();
    SetReplyRequestNumber(echo, number);
    Check(ReplyRequestNumber(echo) == (number & ARM_REQUEST_NUMBER_MASK), "request number not echoed");

    arm_correlator_t current;
    std::memset(&current, 0, sizeof current);
    if (mode % 2 == 0) {
        // The exchange's own code, when it failed, goes back unchanged.
        const int rc = (mode & 2) != 0 ? ARM_IPC_FAILED : 0;
        const bool wanted = (mode & 4) == 0;
        arm_tran_start_handle_t handle = -1;
        const int result = readStartReply(rc, reply, handle, wanted ? &current : nullptr);
        int64_t sent = 0;
        std::memcpy(&sent, raw + 8, sizeof sent);
        if (rc != 0) {
            Check(result == rc && handle == -1, "a failed exchange gave a start");
            return 0;
        }
        if (sent == 0) {
            Check(result == ARM_IPC_GET_FAILED && handle == -1, "handle 0 taken as a start");
            return 0;
        }
        Check(result == 0 && handle == sent, "start handle not the reply's");
        if (!wanted) return 0;
        Check(std::memcmp(current.opaque, raw + ARM_REPLY_START_CORRELATOR_OFFSET, sizeof current.opaque) == 0,
              "start correlator not the reply's");
    } else {
        readCorrelatorReply(reply, current);
        Check(std::memcmp(current.opaque, reply.data.bytes, sizeof current.opaque) == 0,
              "generated correlator not the reply's");
    }
    ReadAsCaller(current);
    return 0;
}

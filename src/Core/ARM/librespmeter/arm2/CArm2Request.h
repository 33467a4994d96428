// The payloads of the ARM 2.0 measurement calls, filled into a prepared
// record. Caller data is read up to the fixed ARM 2.0 buffer sizes (256
// bytes of format 1, 1,024 of format 2) and never past the size the caller
// gives; format-1 data too short for what its flags ask (metrics up to byte
// 88, a correlator the whole record) is sent as no data.
#ifndef CARM2_REQUEST_H
#define CARM2_REQUEST_H

#include "engine/model/TArmMessage.h"

// A call's moment on both clocks: the wall clock places the transaction,
// the monotonic one (ArmStopClock.h) times it.
struct TArm2Stamp {
    TArmTime wall;
    int64_t monotonicNs;
};

class CArm2Request {
public:
    CArm2Request() = delete;

    static void Start(TArmMessage& message, int32_t tranId, const char* data, int32_t dataSize, TArm2Stamp now);
    static void Update(TArmMessage& message, int32_t startHandle, int32_t flags, const char* data,
                       int32_t dataSize, TArmTime now);
    static void Stop(TArmMessage& message, int32_t startHandle, int32_t status, int32_t flags, const char* data,
                     int32_t dataSize, TArm2Stamp now);
    static void End(TArmMessage& message, int32_t appId);
    static void Complete(TArmMessage& message, int32_t startHandle, int32_t responseMs, int32_t status, TArmTime now);
    static void Report(TArmMessage& message, int32_t id, const char* data, int32_t dataSize, TArmTime response,
                       int32_t status, TArmTime stop);
    static void Associate(TArmMessage& message, int32_t startHandle, const void* data, int32_t length);

    // The format word of caller data (0 for none, or fewer than 4 bytes).
    static int32_t Format(const char* data, int32_t dataSize);
    // The data holds a whole format-1 record with its correlator.
    static bool HoldsCorrelator(const char* data, int32_t dataSize);
    // Flag 0x80 with bit 0 of byte 197: the parent correlator says ignore.
    static bool ParentSaysIgnore(const char* data, int32_t dataSize);
    // A correlator the engine generated, copied into requesting data
    // (flag 0x40) with flag 0x20 set.
    static void CopyBackCorrelator(char* data, int32_t dataSize, const TArmReplyMessage& reply);
    static TArmTime Now();
    // Now on both clocks, the monotonic one first.
    static TArm2Stamp Stamp();
};

#endif

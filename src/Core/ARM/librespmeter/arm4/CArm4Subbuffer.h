// Turns the sub-buffers of an application's arm_buffer4 into the records
// and packed string areas of the ARM 4.0 request payloads, all text in
// UTF-8. Nothing is read past what a sub-buffer declares: null arrays and
// negative counts are empty, strings are read no further than their
// limits; nothing is written past the record or area given.
#ifndef CARM4_SUBBUFFER_H
#define CARM4_SUBBUFFER_H

#include <cstddef>
#include <cstdint>

#include "librespmeter/arm4/Arm4SubbufferRecords.h"
#include "arm4.h"

class CArm4Subbuffer {
public:
    CArm4Subbuffer() = delete;

    // The first sub-buffer of that format, skipping null entries.
    static const arm_subbuffer_t* findFormat(const arm_buffer4_t* buffer, arm_subbuffer_format_t format);
    static bool subbufferExists(const arm_buffer4_t* buffer, arm_subbuffer_format_t format);
    static bool inappropriateFormatsExist(const arm_buffer4_t* buffer, const arm_int32_t* accepted,
                                          int acceptedCount, arm_int32_t* found, int foundCapacity,
                                          int* foundCount);
    // Traces the formats a call does not take; never an error.
    static void proofBuffer4(const arm_buffer4_t* buffer, const arm_int32_t* accepted, int acceptedCount);

    static bool parseCharsetEncoding(const arm_buffer4_t* buffer, long& charset);
    static bool parseArrivalTime(const arm_buffer4_t* buffer, int64_t& arrivalTime);
    // 0 parsed, 1 absent or empty, 2 null array, 3 a slot above 6.
    static int parseMetricBindings(const arm_buffer4_t* buffer, TArm4SubbufferMetricBindings& out);
    // 0 parsed, 1 absent or empty, 2 null array, 3-5 the first bad entry.
    static int parseMetricValues(const arm_buffer4_t* buffer, long charset, TArm4SubbufferMetricValues& out);
    // 0 parsed, 1 absent, 2 or 3 not a valid address.
    static int parseSystemAddress(const arm_buffer4_t* buffer, TArm4SubbufferSystemAddress& out);
    static bool parseUser(const arm_buffer4_t* buffer, long charset, TArm4SubbufferUser& out);
    // The text into a field of size bytes (the stop payload's is 2,048).
    static bool parseDiagnosticSubbuffer(const arm_buffer4_t* buffer, long charset, char* out, size_t size);

    // Packed areas; size is the area's (2,500 identity, 1,800 context).
    static bool parseAppIdentityNameKeyValues(const arm_buffer4_t* buffer, long charset, char* area, size_t size);
    static bool parseAppContextValues(const arm_buffer4_t* buffer, long charset, char* area, size_t size);
    static bool parseTranIdentityNameKeyValues(const arm_buffer4_t* buffer, long charset, char* area,
                                               size_t size);
    static bool parseTranContextValues(const arm_buffer4_t* buffer, long charset, char* area, size_t size);
};

#endif

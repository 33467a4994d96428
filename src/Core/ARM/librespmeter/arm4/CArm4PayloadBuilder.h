// Fills the sub-buffer parts of each ARM 4.0 request payload from the
// application's arm_buffer4 and sets the matching sub-buffer flags: what
// every ARM 4.0 call does after its argument checks and before it posts.
// Sub-buffers a call does not take are only traced.
#ifndef CARM4_PAYLOAD_BUILDER_H
#define CARM4_PAYLOAD_BUILDER_H

#include <cstddef>

#include "engine/model/TArmMessage.h"
#include "arm4.h"

class CArm4PayloadBuilder {
public:
    CArm4PayloadBuilder() = delete;

    // A checked name in the caller's charset into a payload field as UTF-8,
    // cut on a character boundary and terminated.
    static void copyName(char* field, size_t size, const char* name, long charset, long maximumChars);

    // Charset (0x400) and application identity (0x800). charset receives
    // the application's charset (106 without a charset sub-buffer, 1015
    // as 1013); -1500 for an unsupported one, else 0.
    static int registerApplication(TArm4RegisterApplication& payload, const arm_buffer4_t* buffer, long& charset);
    // Transaction identity (0x2000) and metric bindings (0x200).
    static void registerTransaction(TArm4RegisterTransaction& payload, const arm_buffer4_t* buffer, long charset);
    // System address (0x8) and application context values (0x1000).
    static void startApplication(TArm4StartApplication& payload, const arm_buffer4_t* buffer, long charset);
    // Arrival time (0x2), metric values (0x4), user (0x1) unless ignoreUser
    // (the load-test tool's applications), transaction context (0x4000).
    static void startTransaction(TArm4StartTransaction& payload, const arm_buffer4_t* buffer, long charset,
                                 bool ignoreUser);
    // Metric values (0x4) and diagnostic detail (0x10).
    static void stopTransaction(TArm4StopTransaction& payload, const arm_buffer4_t* buffer, long charset);
    static void updateTransaction(TArm4UpdateTransaction& payload, const arm_buffer4_t* buffer, long charset);
    static void reportTransaction(TArm4ReportTransaction& payload, const arm_buffer4_t* buffer, long charset,
                                  bool ignoreUser);
    static void generateCorrelator(TArm4GenerateCorrelator& payload, const arm_buffer4_t* buffer, long charset,
                                   bool ignoreUser);
};

#endif

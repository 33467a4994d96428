// The plain checks of the ARM 4.0 calls' arguments and sub-buffer items.
// Every string is measured in the caller's charset and read no further
// than its limit needs.
#ifndef ARM4_VALIDATORS_H
#define ARM4_VALIDATORS_H

#include <string>

#include "librespmeter/arm4/Arm4SubbufferRecords.h"
#include "arm4.h"

constexpr long ARM4_NAME_MAX_CHARS = ARM_NAME_MAX_CHARS;
constexpr long ARM4_PROPERTY_VALUE_MAX_CHARS = ARM_PROPERTY_VALUE_MAX_CHARS;
constexpr long ARM4_URI_MAX_CHARS = ARM_PROPERTY_URI_MAX_CHARS;

bool validID(const arm_id_t* id);
bool validInputID(const arm_id_t* id);
// 0, -1000 (null not allowed), -1001 (empty) or -1002 (over maximum).
int validArmName(const char* name, long charset, bool mayBeNull = false, long maximum = ARM4_NAME_MAX_CHARS);
int validArmNameNull(const char* name, long charset, long maximum = ARM4_NAME_MAX_CHARS);
int validMetricName(const char* name, long charset);
bool validMetricUsage(arm_int16_t usage);
bool validTranStatus(arm_int32_t status);
int validMetricBinding(const arm_metric_binding_t& binding);
int validMetric(const arm_metric_t& metric);
bool metricBindingsGood(bool checkSlots, const TArm4SubbufferMetricBindings& bindings);
int validSystemAddress(const arm_subbuffer_system_address_t& subbuffer);
bool validURI(const char* uri, long charset);

// The UTF-8 forms of a valid item (sizes include the terminator).
struct TArm4Property {
    std::string name;
    std::string value;
    std::string rawName;  // the name's bytes as the caller gave them
};
bool validProperty(const arm_property_t* property, long charset, TArm4Property& out,
                   long maximumValueChars = ARM4_PROPERTY_VALUE_MAX_CHARS);
bool validContextName(const char* name, long charset, std::string& utf8);
bool validContextValue(const char* value, long charset, long maximum, std::string& utf8);

// text, read no further than limit characters, in UTF-8; false when it is
// longer than limit.
bool convertBounded(long charset, const char* text, long limit, std::string& utf8);

#endif

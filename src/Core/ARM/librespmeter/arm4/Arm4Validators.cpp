/*
 * Decides whether names, IDs, metrics, addresses, properties and context strings may be used, and
 * turns accepted properties and context strings into UTF-8. The string checks rest on
 * CArmCharset::Measure, whose span gives the characters, the bytes and whether the limit was
 * passed; convertBounded does the conversion. Name checks return ARM4_ codes, while the metric and
 * address checks return 0 or a small number for the kind of rule that failed. No state is kept
 * here between calls.
 */
#include "librespmeter/arm4/Arm4Validators.h"

#include <cstring>
#include <vector>

#include "librespmeter/arm4/Arm4Errors.h"
#include "engine/model/CArm4ID.h"
#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ClientTrace.h"

namespace {

constexpr long kPropertyNameLimit = 127;
constexpr long kContextNameLimit = 127;

long TerminatorBytes(long charset)
{
    return CzelStringUtil::CharsetIsUTF16(charset) ? 2 : 1;
}

}  // namespace

// The output is cleared first, so a false return leaves it empty, whether the text was too long or
// the conversion failed. Empty text succeeds, so callers that refuse it must test for it
// themselves.
bool convertBounded(long charset, const char* text, long limit, std::string& utf8)
{
    utf8.clear();
    const TArmTextSpan span = CArmCharset::Measure(charset, text, limit);
    if (span.tooLong) {
        return false;
    }
    if (span.bytes == 0) {
        return true;
    }
    // A UTF-8 character takes at most four bytes, so 3 measured characters give a buffer of 3 * 4
    // + 1 = 13 bytes.
    std::vector<char> field(static_cast<size_t>(span.chars) * 4 + 1);
    const long n = CArmCharset::ToUTF8(charset, text, span.bytes, field.data(), field.size());
    if (n < 0) {
        return false;
    }
    utf8.assign(field.data(), static_cast<size_t>(n));
    return true;
}

bool validID(const arm_id_t* id)
{
    return id != nullptr && CArm4ID::isValid(*id);
}

// Null passes here as an ID that was not given, while validID refuses it; a given ID must be valid
// in both.
bool validInputID(const arm_id_t* id)
{
    return id == nullptr || CArm4ID::isValid(*id);
}

int validArmName(const char* name, long charset, bool mayBeNull, long maximum)
{
    if (name == nullptr) {
        return mayBeNull ? ARM4_OK : ARM4_NULL_PARAMETER;
    }
    const TArmTextSpan span = CArmCharset::Measure(charset, name, maximum);
    if (span.chars == 0) {
        return ARM4_EMPTY_NAME;
    }
    return span.tooLong ? ARM4_NAME_TOO_LONG : ARM4_OK;
}

int validArmNameNull(const char* name, long charset, long maximum)
{
    return validArmName(name, charset, true, maximum);
}

int validMetricName(const char* name, long charset)
{
    std::string utf8;
    convertBounded(charset, name, ARM4_NAME_MAX_CHARS, utf8);
    // The prefix is compared in UTF-8, so a UTF-16 name is caught too. The match is case-sensitive
    // and needs the four characters: "ARM:x" is refused, "ARM" and "arm:x" pass.
    if (utf8.compare(0, 4, "ARM:") == 0) {
        wcDebugf("validMetricName: Input metric name [%s] is not valid\n", utf8.c_str());
        return ARM4_INVALID_METRIC_NAME;
    }
    return ARM4_OK;
}

bool validMetricUsage(arm_int16_t usage)
{
    return usage >= ARM_METRIC_USE_GENERAL && usage <= ARM_METRIC_USE_TRAN_STATUS;
}

bool validTranStatus(arm_int32_t status)
{
    return status >= ARM_STATUS_GOOD && status <= ARM_STATUS_UNKNOWN;
}

int validMetricBinding(const arm_metric_binding_t& binding)
{
    return binding.slot <= ARM_METRIC_MAX_ARRAY_INDEX ? 0 : 3;
}

// The result tells which field failed: 3 for the slot, 4 for the format, 5 for the usage. The slot
// is tested first because one of the format rules depends on it.
int validMetric(const arm_metric_t& metric)
{
    if (metric.slot > ARM_METRIC_MAX_ARRAY_INDEX) {
        return 3;
    }
    if (metric.format > ARM_METRIC_FORMAT_STRING32 || metric.format == 9) {
        return 4;
    }
    if (metric.slot == ARM_METRIC_MAX_ARRAY_INDEX && metric.format != ARM_METRIC_FORMAT_STRING32) {
        return 4;
    }
    // The cast folds the lower bound into one comparison: a usage of -1 becomes 65535 and fails
    // like one that is too high.
    if (static_cast<uint16_t>(metric.usage) > ARM_METRIC_USE_TRAN_STATUS) {
        return 5;
    }
    return 0;
}

bool metricBindingsGood(bool checkSlots, const TArm4SubbufferMetricBindings& bindings)
{
    // The count is held to 0 to 7 before it bounds the loop: -1 gives 0 and 9 gives 7. Without
    // entries the result is true.
    const long count = bindings.count < 0 ? 0 : (bindings.count > 7 ? 7 : bindings.count);
    for (long i = 0; i < count; ++i) {
        const TArm4MetricBinding& b = bindings.bindings[i];
        if (checkSlots && b.slot > ARM_METRIC_MAX_ARRAY_INDEX) {
            wcDebugf("librespmeter4:metricBindingsGood, ERROR, found an invalid slot[%d] at metric binding "
                     "value[%ld]\n",
                     b.slot, i);
            return false;
        }
        arm_id_t id;
        std::memcpy(id.id_u.uint8, b.metric_id, sizeof id.id_u.uint8);
        if (!CArm4ID::isValid(id)) {
            if (wcDebugOn()) {
                char text[33];
                CArm4ID::printID(id, text);
                wcDebugf("librespmeter4:metricBindingsGood, ERROR, found an invalid id[%s] at metric binding "
                         "value[%ld]\n",
                         text, i);
            }
            return false;
        }
    }
    return true;
}

int validSystemAddress(const arm_subbuffer_system_address_t& subbuffer)
{
    const int format = subbuffer.address_format;
    const int length = subbuffer.address_length;
    if (format < 0) {
        wcDebugf("CSubbuffer:validSystemAddress, ERROR, got a format[%d] we don't support", format);
        return 3;
    }
    if (format == ARM_SYSADDR_FORMAT_RESERVED || format > ARM_SYSADDR_FORMAT_UUID) {
        return 2;
    }
    // Never copy from a null address or with a negative length.
    if (length < 0 || (length > 0 && subbuffer.address == nullptr)) {
        return 3;
    }
    bool ok = false;
    // A port adds two bytes to the address, hence 6 for IPv4 and 18 for IPv6. A host name has an
    // upper bound, the other formats an exact length.
    switch (format) {
    case ARM_SYSADDR_FORMAT_IPV4: ok = length == 4; break;
    case ARM_SYSADDR_FORMAT_IPV4PORT: ok = length == 6; break;
    case ARM_SYSADDR_FORMAT_IPV6: ok = length == 16; break;
    case ARM_SYSADDR_FORMAT_IPV6PORT: ok = length == 18; break;
    case ARM_SYSADDR_FORMAT_SNA:
    case ARM_SYSADDR_FORMAT_X25:
    case ARM_SYSADDR_FORMAT_UUID: ok = length == 16; break;
    case ARM_SYSADDR_FORMAT_HOSTNAME: ok = length <= 256; break;
    default: break;
    }
    return ok ? 0 : 3;
}

bool validURI(const char* uri, long charset)
{
    if (uri == nullptr) {
        return false;
    }
    const TArmTextSpan span = CArmCharset::Measure(charset, uri, ARM4_URI_MAX_CHARS);
    return span.chars >= 1 && !span.tooLong;
}

// Both strings are measured before either is converted, so each refusal gets its own log line and
// out stays untouched until then. If a conversion fails, out may be half filled: use it only after
// a true return.
bool validProperty(const arm_property_t* property, long charset, TArm4Property& out, long maximumValueChars)
{
    if (property == nullptr) {
        wcDebugf("validProperty: passed a NULL pointer to a property");
        return false;
    }
    if (property->name == nullptr || property->value == nullptr) {
        wcDebugf("validProperty: passed a property with a NULL value");
        return false;
    }
    const TArmTextSpan name = CArmCharset::Measure(charset, property->name, kPropertyNameLimit);
    if (name.chars == 0) {
        wcDebugf("validProperty: passed a property with an EMPTY name");
        return false;
    }
    if (name.tooLong) {
        wcDebugf("validProperty: Property name has too many chars");
        return false;
    }
    const TArmTextSpan value = CArmCharset::Measure(charset, property->value, maximumValueChars);
    if (value.chars == 0) {
        wcDebugf("validProperty: passed a property with an EMPTY value");
        return false;
    }
    if (value.tooLong) {
        wcDebugf("validProperty: Property value has too many chars");
        return false;
    }
    if (!convertBounded(charset, property->name, kPropertyNameLimit, out.name) ||
        !convertBounded(charset, property->value, maximumValueChars, out.value)) {
        return false;
    }
    // The terminator is copied too; it lies right behind the measured bytes because the name was
    // not too long. A 3-character UTF-16 name of 6 bytes gives 6 + 2 = 8 bytes.
    out.rawName.assign(property->name, static_cast<size_t>(name.bytes + TerminatorBytes(charset)));
    return true;
}

bool validContextName(const char* name, long charset, std::string& utf8)
{
    if (name == nullptr) {
        wcDebugf("validConextName: ERROR passed NULL pointer");
        return false;
    }
    // Measured here although convertBounded measures again, because that one accepts an empty
    // string and a context name must not be empty.
    const TArmTextSpan span = CArmCharset::Measure(charset, name, kContextNameLimit);
    if (span.chars == 0) {
        wcDebugf("validConextName: ERROR Context name is empty");
        return false;
    }
    if (span.tooLong) {
        wcDebugf("validConextName: ERROR Context name chars is too BIG[%d]", static_cast<int>(span.chars));
        return false;
    }
    return convertBounded(charset, name, kContextNameLimit, utf8);
}

bool validContextValue(const char* value, long charset, long maximum, std::string& utf8)
{
    const TArmTextSpan span = CArmCharset::Measure(charset, value, maximum);
    // An empty value is not an error but becomes one blank. The blank is made in the caller's
    // charset because convertBounded reads it in that charset; in UTF-16 it takes two bytes.
    if (span.chars == 0) {
        char blank[4];
        const long n = CArmCharset::Blank(charset, blank, sizeof blank);
        return convertBounded(charset, n > 0 ? blank : " ", 1, utf8);
    }
    if (span.tooLong) {
        wcDebugf("validContextValue: ERROR, value chars is too big[%d]", static_cast<int>(span.chars));
        return false;
    }
    return convertBounded(charset, value, maximum, utf8);
}

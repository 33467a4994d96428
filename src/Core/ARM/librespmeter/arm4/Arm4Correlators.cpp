/*
 * Builds and tests ARM 4.0 correlators by fixed byte positions, with the total length in bytes 0
 * and 1, high byte first. accountForBridgeCorrelator bounds a received correlator by that length
 * and then unwraps it with isBridgeCorrelator. Its result points either at the caller's correlator
 * or at the caller's work buffer, so both must live as long as the result is used.
 */
#include "librespmeter/arm4/Arm4Correlators.h"

#include <cstring>

#include "librespmeter/core/ClientTrace.h"

namespace {

constexpr unsigned char kBridgeFormat = 0xCB;
constexpr int kMaxCarried = 128;
// Length, format and flags: every correlator has them.
constexpr size_t kHeaderSize = 4;

arm_correlator_t MakeIgnoreCorrelator()
{
    arm_correlator_t c;
    std::memset(&c, 0, sizeof c);
    // The length is 0 * 256 + 0x72 = 114. The bit set in byte 109 is the one isIgnoreCorrelator
    // tests, and the zeroed rest makes hasPolicy answer false.
    c.opaque[0] = 0x00;
    c.opaque[1] = 0x72;
    c.opaque[2] = 0xCC;
    c.opaque[4] = 2;
    c.opaque[109] = 0x01;
    return c;
}

}  // namespace

const arm_correlator_t& VIgnoreCorrelator()
{
    static const arm_correlator_t correlator = MakeIgnoreCorrelator();
    return correlator;
}

bool isIgnoreCorrelator(const arm_correlator_t* correlator)
{
    return correlator != nullptr && (correlator->opaque[109] & 0x01) != 0;
}

bool hasPolicy(const arm_correlator_t* correlator)
{
    if (correlator == nullptr) {
        return false;
    }
    uint32_t word = 0;
    // Only zero or non-zero matters, so the byte order of the word plays no part.
    std::memcpy(&word, correlator->opaque + 36, sizeof word);
    return word != 0;
}

bool isBridgeCorrelator(const arm_correlator_t* correlator, arm_correlator_t& out)
{
    static const char* const where = "isBridgeCorrelator";
    if (correlator == nullptr || correlator->opaque[2] != kBridgeFormat) {
        return false;
    }
    const int total = correlator->opaque[0] * 256 + correlator->opaque[1];
    const int carried = correlator->opaque[7];
    if (carried == 0) {
        wcDebugf("%s, Found an QWEL correlator but suffix length is 0\n", where);
        return false;
    }
    if (carried > kMaxCarried) {
        wcDebugf("%s, Found QWEL correlator, but suffix length is too big[%d]\n", where, carried);
        return false;
    }
    // The carried bytes must lie inside the correlator.
    if (carried > total || total > ARM_CORR_MAX_LENGTH) {
        return false;
    }
    std::memset(&out, 0, sizeof out);
    // The carried correlator is the tail of the outer one: with a total of 200 and 114 carried,
    // the copy starts at byte 86.
    std::memcpy(out.opaque, correlator->opaque + (total - carried), static_cast<size_t>(carried));
    return true;
}

const arm_correlator_t* accountForBridgeCorrelator(const arm_correlator_t* correlator, arm_correlator_t& work)
{
    if (correlator == nullptr) {
        return nullptr;
    }
    // A correlator received from a peer may be held in a buffer of its own
    // length: nothing past that length is read.
    const size_t length = static_cast<size_t>(correlator->opaque[0] * 256 + correlator->opaque[1]);
    const arm_correlator_t* bounded = correlator;
    if (length < sizeof correlator->opaque) {
        std::memset(&work, 0, sizeof work);
        // A stated length of 0 to 3 still copies the 4 header bytes.
        std::memcpy(work.opaque, correlator->opaque, length < kHeaderSize ? kHeaderSize : length);
        bounded = &work;
    }
    // A separate local is needed because bounded may point at work, and isBridgeCorrelator clears
    // its output before it copies. Passing work as the output would wipe the source.
    arm_correlator_t carried;
    if (isBridgeCorrelator(bounded, carried)) {
        wcDebugf("Using a bridge suffix correaltor\n");
        work = carried;
        return &work;
    }
    return bounded;
}

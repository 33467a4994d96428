#include "Arm4Correlators.h"

#include <cstring>

#include "ClientTrace.h"

namespace {

constexpr unsigned char kBridgeFormat = 0xCB;
constexpr int kMaxCarried = 128;

arm_correlator_t MakeIgnoreCorrelator()
{
    arm_correlator_t c;
    std::memset(&c, 0, sizeof c);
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
    std::memcpy(out.opaque, correlator->opaque + (total - carried), static_cast<size_t>(carried));
    return true;
}

const arm_correlator_t* accountForBridgeCorrelator(const arm_correlator_t* correlator, arm_correlator_t& work)
{
    if (correlator == nullptr) {
        return nullptr;
    }
    if (isBridgeCorrelator(correlator, work)) {
        wcDebugf("Using a bridge suffix correaltor\n");
        return &work;
    }
    return correlator;
}

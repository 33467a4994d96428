/*
 * Hands the agent's correlator back through up to three optional outputs, reading its length and
 * trace flag straight from its leading bytes.
 */
#include "bridge/format/CorrelatorSuffix.h"

#include <cstring>

void reportStartedTrans(const arm_correlator_t* correlator, arm_int32_t* flag, arm_uint8_t* length,
                        qwel_correlator_suffix* suffix)
{
    if (correlator == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return;
    }
    if ((correlator->opaque[3] & 0x80) != 0 && flag != nullptr) {
        *flag = 1;
    }
    // The big-endian length, read byte by byte.
    const int total = correlator->opaque[0] * 256 + correlator->opaque[1];
    // A correlator that is too long gives 0 instead of being cut: bytes 0x01 0x04 make 260, over
    // 128. The cap also keeps the value within the one-byte length.
    const int copied = total <= QWEL_SUFFIX_MAX_LENGTH ? total : 0;
    if (length != nullptr) {
        *length = static_cast<arm_uint8_t>(copied);
    }
    if (suffix != nullptr && copied > 0) {
        std::memcpy(suffix->opaque, correlator->opaque, static_cast<size_t>(copied));
    }
}

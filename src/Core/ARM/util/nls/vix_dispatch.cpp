// Picks the converters of a code-set object by its family.
#include "vix_internal.h"

namespace vix {

const conv_ops& ops_for(const vix_cs_t* cs) {
    switch (cs->type) {
    case VIX_CS_UTF8:
        return utf8_ops;
    // The table-driven families plug in here as their converters land:
    // VIX_CS_ASCII_SBCS, VIX_CS_ASCII_DBCS, VIX_CS_ASCII_MBCS (ASCII-based),
    // VIX_CS_EBCDIC_SBCS, VIX_CS_EBCDIC_DBCS (EBCDIC), VIX_CS_GB18030.
    case VIX_CS_OS:
    default:
        return os_ops;
    }
}

}  // namespace vix

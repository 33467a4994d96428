// Picks the converters of a code-set object by its family.
#include "util/nls/vix_internal.h"

namespace vix {

const conv_ops& ops_for(const vix_cs_t* cs) {
    switch (cs->type) {
    case VIX_CS_UTF8:
        return utf8_ops;
    case VIX_CS_ASCII_SBCS:
        return ascii_sbcs_ops;
    case VIX_CS_ASCII_DBCS:
        return ascii_dbcs_ops;
    case VIX_CS_ASCII_MBCS:
        return ascii_mbcs_ops;
    case VIX_CS_EBCDIC_DBCS:
        return ebcdic_dbcs_ops;
    case VIX_CS_EBCDIC_SBCS:
        return ebcdic_sbcs_ops;
    case VIX_CS_GB18030:
        return gb18030_ops;
    case VIX_CS_OS:
    default:
        return os_ops;
    }
}

}  // namespace vix

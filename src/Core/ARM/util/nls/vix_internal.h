// Internal interfaces of the vix library: converter signatures, the
// family dispatch, process-wide state and the UTF-8 codec shared by the
// converters and the multibyte functions.
#ifndef VIX_INTERNAL_H
#define VIX_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "util/nls/vix.h"

namespace vix {

using byte = unsigned char;

// Converter contract: advance *in up to inend and *out up to outend;
// *in == nullptr is a flush.  Returns VIX_CONV_OK, _OUTFULL or _INCOMPLETE.
using to_ucs2_fn = int (*)(vix_cs_t*, const byte**, const byte*, uint16_t**, uint16_t*);
using from_ucs2_fn = int (*)(vix_cs_t*, const uint16_t**, const uint16_t*, byte**, byte*);
using bytes_fn = int (*)(vix_cs_t*, const byte**, const byte*, byte**, byte*);

struct conv_ops {
    to_ucs2_fn to_ucs2;
    from_ucs2_fn from_ucs2;
    bytes_fn to_utf8;
    bytes_fn from_utf8;
};

// The converters of a code-set object's family.
const conv_ops& ops_for(const vix_cs_t* cs);

extern const conv_ops os_ops;
extern const conv_ops utf8_ops;
extern const conv_ops ascii_sbcs_ops;
extern const conv_ops ascii_dbcs_ops;
extern const conv_ops ascii_mbcs_ops;
extern const conv_ops ebcdic_sbcs_ops;
extern const conv_ops ebcdic_dbcs_ops;
extern const conv_ops gb18030_ops;

// Resolves null to the default code set, initialising the library first.
vix_cs_t* resolve(vix_cs_t* cs);
vix_cs_t* os_loc_cs();

// UTF-8 decoding of one character.
enum class decode_result { ok, invalid, incomplete };
// On ok: *value and *len set.  invalid: the lead byte alone is bad (caller
// substitutes and consumes one byte).  incomplete: the input ends inside a
// well-formed prefix.
decode_result utf8_decode(const byte* p, const byte* end, uint32_t* value, int* len);
// Bytes needed to encode value (1..4).
int utf8_encoded_len(uint32_t value);
// Writes value; the caller has checked the room.
byte* utf8_encode(uint32_t value, byte* out);

}  // namespace vix

#endif

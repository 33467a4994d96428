// Property texts as typed values and typed access to property maps.
#include "plxlog/src/PLxProps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxParm.h"

namespace {

// Every conversion reports through here, so callers that don't care may pass a null found.
void setFound(PLxBool* found, bool v) {
    if (found) *found = v ? 1 : 0;
}

// Stores the text a parameter prints with its type's default format.
void setFromParm(PLxStringToStringMap* map, const char* key, PLxParm* parm) {
    char* text = parm ? plxParmToLocalStr(nullptr, parm) : nullptr;
    if (text) plxIntlStringToStringMapPut(map, key, text);
    std::free(text);
    PLxFreeParm(parm);
}

}  // namespace

extern "C" {

// The whole text must match, ignoring case. Both words set found, so a 0 with found clear means
// the text was neither.
PLxBool plxPropStrToBool(const char* text, PLxBool* found) {
    if (text && strcasecmp(text, "true") == 0) {
        setFound(found, true);
        return 1;
    }
    setFound(found, text && strcasecmp(text, "false") == 0);
    return 0;
}

// An empty text counts as found and gives its terminator; longer texts give their first byte.
char plxPropStrToChar(const char* text, PLxBool* found) {
    setFound(found, text != nullptr);
    return text ? text[0] : '\0';
}

int64_t plxPropStrToInt64(const char* text, PLxBool* found) {
    setFound(found, false);
    if (!text) return 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // No digits were read. Trailing text is accepted, so "42abc" gives 42 as found, and strtoll
    // limits values out of range to the ends of the 64-bit range.
    if (end == text) return 0;
    setFound(found, true);
    return v;
}

int32_t plxPropStrToInt32(const char* text, PLxBool* found) {
    int64_t v = plxPropStrToInt64(text, found);
    // Limits instead of truncating: "3000000000" gives 2147483647, and found stays set.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float plxPropStrToFloat32(const char* text, PLxBool* found) {
    setFound(found, false);
    if (!text) return 0.0f;
    char* end = nullptr;
    float v = std::strtof(text, &end);
    // Nothing numeric at the start. As with integers, text after the number is ignored.
    if (end == text) return 0.0f;
    setFound(found, true);
    return v;
}

double plxPropStrToFloat64(const char* text, PLxBool* found) {
    setFound(found, false);
    if (!text) return 0.0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return 0.0;
    setFound(found, true);
    return v;
}

// Here found reflects the key, not the content. The caller must free the returned text, as the
// typed getters below do.
char* PLxGetMapProp(PLxStringToStringMap* map, const char* key, PLxBool* found) {
    setFound(found, plxIntlStringToStringMapHasKey(map, key));
    return plxIntlStringToStringMapGet(map, key);
}

// The text can be freed before returning because each result is a plain value. found comes from
// the conversion, so a key holding "abc" reads as not found through the Int getter.
#define PLX_MAP_GETTER(Name, Type, Conv)                                                 \
    Type PLxGetMapProp##Name(PLxStringToStringMap* map, const char* key, PLxBool* found) { \
        char* text = plxIntlStringToStringMapGet(map, key);                              \
        Type v = Conv(text, found);                                                      \
        std::free(text);                                                                 \
        return v;                                                                        \
    }

PLX_MAP_GETTER(Bool, PLxBool, plxPropStrToBool)
PLX_MAP_GETTER(Char, char, plxPropStrToChar)
PLX_MAP_GETTER(Int, int32_t, plxPropStrToInt32)
PLX_MAP_GETTER(Long, int64_t, plxPropStrToInt64)
PLX_MAP_GETTER(Float, float, plxPropStrToFloat32)
PLX_MAP_GETTER(Double, double, plxPropStrToFloat64)

void PLxSetMapProp(PLxStringToStringMap* map, const char* key, const char* text) {
    plxIntlStringToStringMapPut(map, key, text);
}

// Just 1 is stored as "true"; any other value, even a nonzero one, becomes "false".
void PLxSetMapPropBool(PLxStringToStringMap* map, const char* key, PLxBool value) {
    plxIntlStringToStringMapPut(map, key, value == 1 ? "true" : "false");
}

void PLxSetMapPropChar(PLxStringToStringMap* map, const char* key, char value) {
    setFromParm(map, key, plxAllocParmChar(value));
}

void PLxSetMapPropInt(PLxStringToStringMap* map, const char* key, int32_t value) {
    setFromParm(map, key, plxAllocParmInt(value));
}

// The whole 64-bit value, not the 32 bits a long parameter holds.
void PLxSetMapPropLong(PLxStringToStringMap* map, const char* key, int64_t value) {
    CxStringBuff b{};
    // If the append fails the key keeps its earlier state, and the buffer is discarded either way.
    if (CxStringBuffAppendInt64(&b, value)) plxIntlStringToStringMapPut(map, key, b.text);
    CxStringBuffDiscard(&b);
}

// The stored text has the digits of the parameter's default format, so reading it back can't give
// more precision than that format prints.
void PLxSetMapPropFloat(PLxStringToStringMap* map, const char* key, float value) {
    setFromParm(map, key, plxAllocParmFloat(value));
}

void PLxSetMapPropDouble(PLxStringToStringMap* map, const char* key, double value) {
    setFromParm(map, key, plxAllocParmDouble(value));
}

}  // extern "C"

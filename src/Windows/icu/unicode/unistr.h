// The part of ICU's UnicodeString the Windows deliverables use: a UTF-16
// text converted from a named character set.
#ifndef VAKT_WIN_ICU_UNISTR_H
#define VAKT_WIN_ICU_UNISTR_H

#include <string>

#include "Windows/icu/unicode/utypes.h"

namespace icu {

class UnicodeString {
public:
    UnicodeString() = default;
    // Bogus when the set has no converter.
    UnicodeString(const char* data, int32_t length, const char* codepage);

    UBool isBogus() const { return VBogus; }
    int32_t length() const { return static_cast<int32_t>(VUnits.size()); }
    const UChar* getBuffer() const { return VUnits.c_str(); }
    // Code-unit order, as ICU's compare.
    // The index delta code points on (delta >= 0), a pair counting as one.
    int32_t moveIndex32(int32_t index, int32_t delta) const;
    int8_t compare(const UnicodeString& other) const;
    std::string& toUTF8String(std::string& out) const;

private:
    std::u16string VUnits;
    bool VBogus = false;
};

}  // namespace icu

#endif

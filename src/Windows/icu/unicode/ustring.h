#ifndef VAKT_WIN_ICU_USTRING_H
#define VAKT_WIN_ICU_USTRING_H

#include "Windows/icu/unicode/utypes.h"

// UTF-16 to UTF-8 with ICU's length and terminator rules; an unpaired
// surrogate is U_INVALID_CHAR_FOUND.
char* u_strToUTF8(char* dest, int32_t capacity, int32_t* length, const UChar* src, int32_t srcLength,
                  UErrorCode* err);

#endif

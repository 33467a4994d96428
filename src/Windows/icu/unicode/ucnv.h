// Converters between a named character set and UTF-16: UTF-8, the UTF-16
// forms and US-ASCII here, every other set through the system's code pages.
#ifndef VAKT_WIN_ICU_UCNV_H
#define VAKT_WIN_ICU_UCNV_H

#include "Windows/icu/unicode/utypes.h"

struct UConverter;

// A null name is the system's ANSI code page. Unknown sets: U_FILE_ACCESS_ERROR.
UConverter* ucnv_open(const char* name, UErrorCode* err);
void ucnv_close(UConverter* cnv);
const char* ucnv_getName(const UConverter* cnv, UErrorCode* err);
// The converters keep no state between calls.
void ucnv_resetToUnicode(UConverter* cnv);
void ucnv_resetFromUnicode(UConverter* cnv);
// As ICU's: the length the whole text needs, U_BUFFER_OVERFLOW_ERROR when it
// does not fit, U_STRING_NOT_TERMINATED_WARNING when no room is left for the
// terminator; a length of -1 reads up to the terminator.
int32_t ucnv_toUChars(UConverter* cnv, UChar* dest, int32_t capacity, const char* src, int32_t length,
                      UErrorCode* err);
int32_t ucnv_fromUChars(UConverter* cnv, char* dest, int32_t capacity, const UChar* src, int32_t length,
                        UErrorCode* err);

#endif

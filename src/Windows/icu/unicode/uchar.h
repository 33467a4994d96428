#ifndef VAKT_WIN_ICU_UCHAR_H
#define VAKT_WIN_ICU_UCHAR_H

#include "Windows/icu/unicode/utypes.h"

// Simple case mapping of the system's tables (characters beyond the BMP
// map to themselves).
UChar32 u_toupper(UChar32 c);
UChar32 u_tolower(UChar32 c);

#endif

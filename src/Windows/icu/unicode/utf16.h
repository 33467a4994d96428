/*
 * Sorts UTF-16 units by top bits: D800-DBFF lead, DC00-DFFF trail, either surrogate.
 */
#ifndef VAKT_WIN_ICU_UTF16_H
#define VAKT_WIN_ICU_UTF16_H

#include "Windows/icu/unicode/utypes.h"

#define U16_IS_LEAD(c) (((c) & 0xfffffc00) == 0xd800)
#define U16_IS_TRAIL(c) (((c) & 0xfffffc00) == 0xdc00)
#define U16_IS_SURROGATE(c) (((c) & 0xfffff800) == 0xd800)

#endif

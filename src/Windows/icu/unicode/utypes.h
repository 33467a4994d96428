// The few ICU types and codes the Windows deliverables use, for the small
// converter layer they link in place of ICU (no Windows ICU is built here).
#ifndef VAKT_WIN_ICU_UTYPES_H
#define VAKT_WIN_ICU_UTYPES_H

#include <cstdint>

typedef char16_t UChar;
typedef int32_t UChar32;
typedef int8_t UBool;

enum UErrorCode {
    U_STRING_NOT_TERMINATED_WARNING = -124,
    U_ZERO_ERROR = 0,
    U_ILLEGAL_ARGUMENT_ERROR = 1,
    U_FILE_ACCESS_ERROR = 4,
    U_MEMORY_ALLOCATION_ERROR = 7,
    U_INVALID_CHAR_FOUND = 10,
    U_BUFFER_OVERFLOW_ERROR = 15,
};

#define U_SUCCESS(x) ((x) <= U_ZERO_ERROR)
#define U_FAILURE(x) ((x) > U_ZERO_ERROR)

#endif

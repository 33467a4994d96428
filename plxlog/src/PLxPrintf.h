// The toolkit's printf engine: positional conversions, output into a
// growable string buffer, wide text converted through a code set.
#ifndef PLXPRINTF_H
#define PLXPRINTF_H

#include <cstdarg>
#include <cstdint>

#include "plxlog/src/util/CxStringBuff.h"
#include "util/nls/vix.h"

// Flags of a conversion.
enum : uint32_t {
    CX_PRINTF_LEFT = 1,
    CX_PRINTF_ZERO = 2,
    CX_PRINTF_PLUS = 4,
    CX_PRINTF_BLANK = 8,
    CX_PRINTF_ALT = 16,
    CX_PRINTF_GROUP = 32
};

// Length modifiers.
enum : int32_t {
    CX_LEN_NONE = 0,
    CX_LEN_L = 10,
    CX_LEN_LL = 11,
    CX_LEN_LD = 12,  // L
    CX_LEN_H = 20,
    CX_LEN_HH = 21,
    CX_LEN_I64 = 30,
    CX_LEN_J = 40,
    CX_LEN_Q = 50,
    CX_LEN_T = 60,
    CX_LEN_Z = 70
};

// Argument types of the slots.
enum : uint8_t {
    CX_ARG_NONE = 0,
    CX_ARG_INT = 10,
    CX_ARG_SHORT = 11,
    CX_ARG_LONG = 12,
    CX_ARG_LONGLONG = 13,
    CX_ARG_INTMAX = 14,
    CX_ARG_UINT = 20,
    CX_ARG_USHORT = 21,
    CX_ARG_ULONG = 22,
    CX_ARG_ULONGLONG = 23,
    CX_ARG_UINTMAX = 24,
    CX_ARG_DOUBLE = 30,
    CX_ARG_LONGDOUBLE = 31,
    CX_ARG_SCHAR = 40,
    CX_ARG_UCHAR = 41,
    CX_ARG_WCHAR = 42,
    CX_ARG_POINTER = 50,
    CX_ARG_PINT = 60,
    CX_ARG_PSHORT = 61,
    CX_ARG_PLONG = 62,
    CX_ARG_PLONGLONG = 63,
    CX_ARG_STRING = 70,
    CX_ARG_WSTRING = 71,
    CX_ARG_SIZE = 80,
    CX_ARG_USIZE = 81,
    CX_ARG_PTRDIFF = 90
};

struct CxPrintfPiece {
    uint8_t kind;        // 1 literal text, 0 conversion
    int32_t valueSlot;   // -1 none
    uint8_t argType;
    uint32_t flags;
    int32_t widthSlot;   // -1 none
    int32_t width;       // -1 none
    int32_t precSlot;    // -1 none
    int32_t precision;   // -1 none
    int32_t lengthMod;
    char conv;           // '?' until parsed; 'i' is stored as 'd'
    int32_t textFirst;   // literal: offsets of its first and last byte in
    int32_t textLast;    // the format (a "%%" piece points at one '%')
};

struct CxPrintfFmtList {
    const char* format;
    int32_t nextSlot;
    PLxBool positional;
    CxPrintfPiece* pieces;
    int32_t capacity;
    int32_t count;
};

struct CxPrintfArg {
    uint8_t type;
    union {
        int64_t i;
        uint64_t u;
        long double d;
        const void* p;
    } value;
};

struct CxPrintfArgList {
    CxPrintfArg* args;
    int32_t capacity;
    int32_t count;  // one more than the highest slot used
};

extern "C" {

// Bytes appended; parse and collect errors append nothing and give 0.
int CxStringBuffPrintf(vix_cs_t* cs, CxStringBuff* buff, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int CxStringBuffPrintfV(vix_cs_t* cs, CxStringBuff* buff, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));
// The same engine without wide conversions (they are an error).
int cxStringBuffPrintfNarrowV(CxStringBuff* buff, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// Error flag: true when the format does not parse.
PLxBool CxPrintfProcessFmts(const char* format, CxPrintfFmtList* fmts, CxPrintfArgList* args);
void cxPrintfCollectArgs(va_list* ap, CxPrintfArgList* args, PLxBool* error);
int cxPrintfEmitAll(vix_cs_t* cs, CxStringBuff* buff, CxPrintfFmtList* fmts,
                    CxPrintfArgList* args, PLxBool* error);
void cxPrintfFreeLists(CxPrintfFmtList* fmts, CxPrintfArgList* args);

// Grows the table so that the slot exists.
PLxBool cxPrintfArgListHasIndex(CxPrintfArgList* args, int32_t slot);

// Groups a run of decimal digits from the right with the separator and the
// grouping list (as localeconv gives them); false when the result does not
// fit (size bytes with terminator) and the digits are then copied as they are.
PLxBool cxPrintfDoThousandSep(const char* digits, int32_t count, const char* sep,
                              const char* grouping, char* out, int32_t size);

}  // extern "C"

#endif

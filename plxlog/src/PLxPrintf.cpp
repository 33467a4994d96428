// Printf engine: parsing a format into pieces and argument slots,
// collecting the arguments, and the formatting calls.
#include "plxlog/src/PLxPrintf.h"

#include <cstddef>
#include <cstring>
#include <sys/types.h>

#include "plxlog/src/util/CxListUtil.h"
#include "plxlog/src/PLxPrintfEmit.h"

namespace {

// Parses a printf format into a list of pieces, reads the matching arguments and passes both to
// the emitter. The order is fixed: parsing gives each argument slot its type, and only then can
// the variable argument list be read, because each read needs to know the type. Pieces refer to
// text by offset and to arguments by slot number, so one value can serve several pieces. The piece
// and argument lists belong to a single formatting call and are freed at its end, on failure too.
CxPrintfPiece newConv() {
    CxPrintfPiece p{};
    p.kind = 0;
    p.valueSlot = -1;
    p.argType = CX_ARG_NONE;
    p.widthSlot = -1;
    p.width = -1;
    p.precSlot = -1;
    p.precision = -1;
    p.lengthMod = CX_LEN_NONE;
    p.conv = '?';
    return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

PLxBool hasRoom(CxPrintfFmtList* fmts) {
    void* a = fmts->pieces;
    // The list function works on an untyped pointer, so the array goes through a local one and is
    // written back before use, in case growing moved it.
    PLxBool ok = CxListEnsureCapacity(&a, &fmts->capacity, &fmts->count, fmts->count + 1,
                                      sizeof(CxPrintfPiece));
    fmts->pieces = static_cast<CxPrintfPiece*>(a);
    return ok;
}

PLxBool addPiece(CxPrintfFmtList* fmts, const CxPrintfPiece& piece) {
    if (!hasRoom(fmts)) return 0;
    fmts->pieces[fmts->count++] = piece;
    return 1;
}

PLxBool addText(CxPrintfFmtList* fmts, int32_t first, int32_t last) {
    // A text piece is a range of offsets into the format, both ends included, so no characters are
    // copied and the format must outlive the list. In "ab%d" the text runs from 0 to 1. The -1
    // values mark slots, width and precision as unused.
    CxPrintfPiece p{};
    p.kind = 1;
    p.valueSlot = p.widthSlot = p.precSlot = -1;
    p.width = p.precision = -1;
    p.textFirst = first;
    p.textLast = last;
    return addPiece(fmts, p);
}

// Parses "digits" starting with 1-9; -1 when there is none, -2 when the
// number passes the largest field the engine accepts.
const char* parseNumber(const char* p, int32_t* value) {
    *value = -1;
    // A leading 0 is refused here because it is a flag: in "%08d" the flag loop takes the 0 and
    // this function reads the 8.
    if (*p < '1' || *p > '9') return p;
    int64_t v = 0;
    while (isDigit(*p)) {
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps the 64-bit sum far from overflow however long the number
        // is. The remaining digits are skipped, so the caller goes on after the whole number.
        if (v > 0x7FFFFFF) {
            *value = -2;
            while (isDigit(*p)) ++p;
            return p;
        }
        ++p;
    }
    *value = static_cast<int32_t>(v);
    return p;
}

// Far more arguments than any call passes: a larger position (a catalog text
// holds "%134217727$d") would grow the argument table to gigabytes.
const int32_t kMaxPosition = 256;

// "n$" (n >= 1): the slot n-1; otherwise nothing consumed.
const char* parsePositional(const char* p, int32_t* slot, bool* error) {
    *slot = -1;
    int32_t n;
    const char* q = parseNumber(p, &n);
    // Digits without a "$" are a width, so the original position is returned and they are read
    // again later. In "%12d" the 12 is seen here first and then taken as the width.
    if (n == -1 || *q != '$') return p;
    // The negative case is the -2 of a number that was too large.
    if (n < 0 || n > kMaxPosition) {
        *error = true;
        return q;
    }
    *slot = n - 1;
    // Positions count from 1 and slots from 0, so "%2$s" refers to slot 1.
    return q + 1;
}

uint32_t flagBit(char c) {
    switch (c) {
        case '-': return CX_PRINTF_LEFT;
        case '0': return CX_PRINTF_ZERO;
        case '+': return CX_PRINTF_PLUS;
        case ' ': return CX_PRINTF_BLANK;
        case '#': return CX_PRINTF_ALT;
        case '\'': return CX_PRINTF_GROUP;
        default: return 0;
    }
}

const char* parseStarOrNumber(const char* p, CxPrintfFmtList* fmts, int32_t* slot,
                              int32_t* number, bool* positional, bool* error) {
    if (*p == '*') {
        ++p;
        int32_t s;
        // A star may name its argument, as in "%1$*2$d", where the width comes from slot 1 and the
        // value from slot 0.
        const char* q = parsePositional(p, &s, error);
        if (s >= 0) {
            *slot = s;
            *positional = true;
            return q;
        }
        *slot = fmts->nextSlot++;
        return p;
    }
    int32_t n;
    const char* q = parseNumber(p, &n);
    // An oversized number makes the whole format fail. When there are no digits the caller's -1
    // stays and means not given.
    if (n == -2) *error = true;
    if (n >= 0) *number = n;
    return q;
}

const char* parseLength(const char* p, int32_t* mod) {
    switch (*p) {
        case 'h':
            // The doubled letter is tested before the single one, or "hh" would be read as "h"
            // with a stray conversion letter behind it.
            if (p[1] == 'h') { *mod = CX_LEN_HH; return p + 2; }
            *mod = CX_LEN_H;
            return p + 1;
        case 'l':
            if (p[1] == 'l') { *mod = CX_LEN_LL; return p + 2; }
            *mod = CX_LEN_L;
            return p + 1;
        case 'L': *mod = CX_LEN_LD; return p + 1;
        case 'I':
            if (p[1] == '6' && p[2] == '4') { *mod = CX_LEN_I64; return p + 3; }
            // Without the 64 nothing is consumed, and the "I" is then rejected as an unknown
            // conversion.
            return p;
        case 'j': *mod = CX_LEN_J; return p + 1;
        case 'q': *mod = CX_LEN_Q; return p + 1;
        case 't': *mod = CX_LEN_T; return p + 1;
        case 'z':
        case 'Z': *mod = CX_LEN_Z; return p + 1;
        default: return p;
    }
}

uint8_t signedType(int32_t mod) {
    switch (mod) {
        case CX_LEN_H: return CX_ARG_SHORT;
        case CX_LEN_HH: return CX_ARG_SCHAR;
        case CX_LEN_L: return CX_ARG_LONG;
        case CX_LEN_LL: case CX_LEN_I64: case CX_LEN_Q: return CX_ARG_LONGLONG;
        case CX_LEN_J: return CX_ARG_INTMAX;
        case CX_LEN_T: return CX_ARG_PTRDIFF;
        case CX_LEN_Z: return CX_ARG_SIZE;
        default: return CX_ARG_INT;
    }
}

uint8_t unsignedType(int32_t mod) {
    switch (mod) {
        case CX_LEN_H: return CX_ARG_USHORT;
        case CX_LEN_HH: return CX_ARG_UCHAR;
        case CX_LEN_L: return CX_ARG_ULONG;
        case CX_LEN_LL: case CX_LEN_I64: case CX_LEN_Q: return CX_ARG_ULONGLONG;
        case CX_LEN_J: return CX_ARG_UINTMAX;
        // The "t" modifier keeps its signed type here too; only the conversion letter tells the
        // emitter apart.
        case CX_LEN_T: return CX_ARG_PTRDIFF;
        case CX_LEN_Z: return CX_ARG_USIZE;
        default: return CX_ARG_UINT;
    }
}

uint8_t countType(int32_t mod) {
    switch (mod) {
        case CX_LEN_H: return CX_ARG_PSHORT;
        case CX_LEN_L: case CX_LEN_Q: return CX_ARG_PLONG;
        case CX_LEN_LL: case CX_LEN_I64: return CX_ARG_PLONGLONG;
        // A count stored through a char pointer shares the string type, as both are fetched as
        // plain pointers.
        case CX_LEN_HH: return CX_ARG_STRING;
        default: return CX_ARG_PINT;
    }
}

// The conversion letter and its argument type; false for an unknown letter.
bool convType(char c, int32_t mod, char* conv, uint8_t* type) {
    *conv = c;
    switch (c) {
        // The letter "i" is turned into "d", so later code sees a single signed decimal
        // conversion.
        case 'i': *conv = 'd'; *type = signedType(mod); return true;
        case 'd': *type = signedType(mod); return true;
        case 'o': case 'u': case 'x': case 'X': *type = unsignedType(mod); return true;
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': case 'a': case 'A':
            *type = mod == CX_LEN_LD ? CX_ARG_LONGDOUBLE : CX_ARG_DOUBLE;
            return true;
        case 'c': *type = mod == CX_LEN_L ? CX_ARG_WCHAR : CX_ARG_INT; return true;
        case 'C': *type = CX_ARG_WCHAR; return true;
        case 's': *type = mod == CX_LEN_L ? CX_ARG_WSTRING : CX_ARG_STRING; return true;
        case 'S': *type = CX_ARG_WSTRING; return true;
        case 'p': *type = CX_ARG_POINTER; return true;
        case 'n': *type = countType(mod); return true;
        default: return false;
    }
}

bool setSlotType(CxPrintfArgList* args, int32_t slot, uint8_t type) {
    // A negative slot means that a width or precision is absent or written as a number, so there
    // is no argument to type.
    if (slot < 0) return true;
    if (!cxPrintfArgListHasIndex(args, slot)) return false;
    args->args[slot].type = type;
    return true;
}

// One conversion after its '%'; the position after it, null on error.
const char* parseConversion(const char* p, CxPrintfFmtList* fmts, CxPrintfArgList* args) {
    CxPrintfPiece c = newConv();
    bool error = false;
    bool positional = false;
    int32_t valueSlot;
    p = parsePositional(p, &valueSlot, &error);
    if (valueSlot >= 0) positional = true;
    // Flags may come in any order and may repeat. "%-08d" sets the left and zero flags, and the 8
    // is left over as the width.
    for (uint32_t f; (f = flagBit(*p)) != 0; ++p) c.flags |= f;
    p = parseStarOrNumber(p, fmts, &c.widthSlot, &c.width, &positional, &error);
    if (*p == '.') {
        ++p;
        // A dot with no number after it means precision 0, as in "%.f".
        c.precision = 0;
        if (*p == '*' || (*p >= '1' && *p <= '9')) {
            // Back to not given, because the value now comes from the number or from an argument
            // slot.
            c.precision = -1;
            p = parseStarOrNumber(p, fmts, &c.precSlot, &c.precision, &positional, &error);
        } else {
            while (*p == '0') ++p;
            while (isDigit(*p)) ++p;  // a number led by 0 is precision 0
        }
    }
    if (error) return nullptr;
    // The value takes its slot after width and precision, matching the order of C arguments:
    // "%*.*f" uses slot 0 for width, 1 for precision and 2 for the value.
    c.valueSlot = valueSlot >= 0 ? valueSlot : fmts->nextSlot++;
    p = parseLength(p, &c.lengthMod);
    if (*p == '\0' || !convType(*p, c.lengthMod, &c.conv, &c.argType)) return nullptr;
    ++p;
    if (positional) fmts->positional = 1;
    // Slots are typed only after the whole conversion has been accepted. Width and precision
    // arguments are always plain int.
    if (!setSlotType(args, c.valueSlot, c.argType) || !setSlotType(args, c.widthSlot, CX_ARG_INT) ||
        !setSlotType(args, c.precSlot, CX_ARG_INT) || !addPiece(fmts, c)) {
        return nullptr;
    }
    return p;
}

void fetch(va_list* ap, CxPrintfArg* a, bool* error) {
    switch (a->type) {
        // Types narrower than int are promoted when passed through "...", so they have to be read
        // as int. Reading them as short or char would be undefined.
        case CX_ARG_INT: case CX_ARG_SHORT: case CX_ARG_SCHAR:
            a->value.i = va_arg(*ap, int);
            break;
        case CX_ARG_LONG: a->value.i = va_arg(*ap, long); break;
        case CX_ARG_LONGLONG: a->value.i = va_arg(*ap, long long); break;
        case CX_ARG_INTMAX: a->value.i = va_arg(*ap, intmax_t); break;
        case CX_ARG_UINT: case CX_ARG_USHORT: case CX_ARG_UCHAR: case CX_ARG_WCHAR:
            a->value.u = va_arg(*ap, unsigned int);
            break;
        case CX_ARG_ULONG: a->value.u = va_arg(*ap, unsigned long); break;
        case CX_ARG_ULONGLONG: a->value.u = va_arg(*ap, unsigned long long); break;
        case CX_ARG_UINTMAX: a->value.u = va_arg(*ap, uintmax_t); break;
        case CX_ARG_DOUBLE: a->value.d = va_arg(*ap, double); break;
        case CX_ARG_LONGDOUBLE: a->value.d = va_arg(*ap, long double); break;
        case CX_ARG_POINTER: case CX_ARG_PINT: case CX_ARG_PSHORT: case CX_ARG_PLONG:
        case CX_ARG_PLONGLONG: case CX_ARG_STRING: case CX_ARG_WSTRING:
            a->value.p = va_arg(*ap, const void*);
            break;
        case CX_ARG_SIZE: a->value.i = va_arg(*ap, ssize_t); break;
        case CX_ARG_USIZE: a->value.u = va_arg(*ap, size_t); break;
        case CX_ARG_PTRDIFF: a->value.i = va_arg(*ap, ptrdiff_t); break;
        // A slot that no conversion typed has an unknown size, so nothing behind it can be read
        // either. The format "%3$d" alone fails here at slot 0.
        default: *error = true; break;  // a gap in the positions
    }
}

int format(vix_cs_t* cs, CxStringBuff* buff, const char* fmt, va_list ap, bool wide) {
    if (!buff || !fmt) return 0;
    CxPrintfFmtList fmts{};
    CxPrintfArgList args{};
    int n = 0;
    if (!CxPrintfProcessFmts(fmt, &fmts, &args)) {
        PLxBool error = 0;
        va_list copy;
        // A local copy leaves the caller's list unread. It is also needed for taking the address:
        // where va_list is an array type, a parameter of that type is really a pointer.
        va_copy(copy, ap);
        cxPrintfCollectArgs(&copy, &args, &error);
        va_end(copy);
        // Nothing is emitted unless every argument was read; the result is then 0.
        if (!error) n = cxPrintfEmitPieces(cs, buff, &fmts, &args, wide, &error);
    }
    cxPrintfFreeLists(&fmts, &args);
    return n;
}

}  // namespace

extern "C" {

PLxBool cxPrintfArgListHasIndex(CxPrintfArgList* args, int32_t slot) {
    if (!args || slot < 0) return 0;
    if (slot >= args->count) {
        void* a = args->args;
        // The count is passed as a copy, so the list's own count changes only once the new slots
        // have been cleared.
        int32_t count = args->count;
        if (!CxListEnsureCapacity(&a, &args->capacity, &count, slot + 1, sizeof(CxPrintfArg)))
            return 0;
        args->args = static_cast<CxPrintfArg*>(a);
        // Slots skipped by a position are cleared too, which lets a gap be noticed when arguments
        // are read. With a count of 1 and slot 3 wanted, slots 1 to 3 are cleared and the count
        // becomes 4.
        for (int32_t i = args->count; i <= slot; ++i) args->args[i] = CxPrintfArg{};
        args->count = slot + 1;
    }
    return 1;
}

// Returns 1 on failure and 0 on success. After a failure the lists may hold part of the format, so
// the caller has to free them in either case.
PLxBool CxPrintfProcessFmts(const char* format, CxPrintfFmtList* fmts, CxPrintfArgList* args) {
    if (!format || !fmts || !args) return 1;
    fmts->format = format;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* end = std::strchr(p, '%');
            if (!end) end = p + std::strlen(p);
            if (!addText(fmts, static_cast<int32_t>(p - format), static_cast<int32_t>(end - format - 1)))
                return 1;
            p = end;
        } else if (p[1] == '%') {
            int32_t at = static_cast<int32_t>(p - format);
            // The first of the two percent signs becomes a one-character text piece and the second
            // is skipped. Only an adjacent pair counts: "%5%" is an unknown conversion and fails.
            if (!addText(fmts, at, at)) return 1;
            p += 2;
        } else {
            p = parseConversion(p + 1, fmts, args);
            if (!p) return 1;
        }
    }
    return 0;
}

void cxPrintfCollectArgs(va_list* ap, CxPrintfArgList* args, PLxBool* error) {
    bool err = false;
    // Arguments are read in slot order, not in the order of the pieces, since a variable list only
    // moves forward. For "%2$s %1$d" the int is read first and the string second.
    for (int32_t i = 0; args && i < args->count && !err; ++i) fetch(ap, &args->args[i], &err);
    if (error) *error = err;
}

int cxPrintfEmitAll(vix_cs_t* cs, CxStringBuff* buff, CxPrintfFmtList* fmts,
                    CxPrintfArgList* args, PLxBool* error) {
    return cxPrintfEmitPieces(cs, buff, fmts, args, true, error);
}

void cxPrintfFreeLists(CxPrintfFmtList* fmts, CxPrintfArgList* args) {
    if (fmts) {
        void* a = fmts->pieces;
        // The list function clears capacity and count through the pointers, while the typed array
        // pointer is reset by hand so that no stale address remains.
        CxListDiscard(&a, &fmts->capacity, &fmts->count);
        fmts->pieces = nullptr;
    }
    if (args) {
        void* a = args->args;
        CxListDiscard(&a, &args->capacity, &args->count);
        args->args = nullptr;
    }
}

int CxStringBuffPrintfV(vix_cs_t* cs, CxStringBuff* buff, const char* fmt, va_list ap) {
    return format(cs, buff, fmt, ap, true);
}

int CxStringBuffPrintf(vix_cs_t* cs, CxStringBuff* buff, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = format(cs, buff, fmt, ap, true);
    va_end(ap);
    return n;
}

int cxStringBuffPrintfNarrowV(CxStringBuff* buff, const char* fmt, va_list ap) {
    // Passes no character set and turns the wide option off, unlike the other two calls.
    return format(nullptr, buff, fmt, ap, false);
}

}  // extern "C"

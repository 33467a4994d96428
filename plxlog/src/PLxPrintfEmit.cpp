// Printf engine: emitting integers, floating values and texts.
#include "plxlog/src/PLxPrintfEmit.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Cap on the significant digits the e and g forms compute. A larger precision is still honoured,
// but the places past the 34th come out as zeros.
const int kMaxDigits = 34;
// Bytes for a digit run with its separators. cxPrintfDoThousandSep builds its result in twice this
// size before checking it against the caller's buffer.
const int kIntGroupSize = 320;
// An integer part of 180 digits or more is left ungrouped by groupInteger.
const int kFloatGroupSize = 180;
// Widths and numeric precisions from arguments: no more than the format
// itself may give.
const int32_t kMaxField = 0x7FFFFFF;

// Field parts in output order; fill goes left or right of all of them.
struct Field {
    uint32_t flags;
    int32_t width;
};

// An empty run succeeds without a call to the buffer, so the emitters can pass absent parts such
// as an empty sign or fraction.
bool appendN(CxStringBuff* b, const char* s, size_t n) {
    return n == 0 || CxStringBuffAppendStrN(b, s, static_cast<int32_t>(n));
}

// A count of zero or less is a success that writes nothing, which lets emitFilled pass a negative
// fill unchecked. The count is 64-bit because sums of width and precision are formed in int64_t;
// anything above 0x3FFFFFFF is refused before the narrowing cast.
bool appendRepeat(CxStringBuff* b, char c, int64_t n) {
    if (n <= 0) return true;
    if (n > 0x3FFFFFFF || !cxStringBuffHasCapacity(b, static_cast<uint32_t>(n))) return false;
    std::memset(b->text + b->length, c, static_cast<size_t>(n));
    b->length += static_cast<uint32_t>(n);
    b->text[b->length] = '\0';
    return true;
}

// The range tests lean on the numbering of the CX_ARG values: a new type numbered between two
// ends, say 15 to 19 excepted but 43 once WCHAR is no longer the end, must be checked against
// these bounds. Character types count as integers, pointers to integers do not.
bool isIntegerType(uint8_t t) {
    return (t >= CX_ARG_INT && t <= CX_ARG_INTMAX) || (t >= CX_ARG_UINT && t <= CX_ARG_UINTMAX) ||
           (t >= CX_ARG_SCHAR && t <= CX_ARG_WCHAR) || t == CX_ARG_SIZE || t == CX_ARG_USIZE ||
           t == CX_ARG_PTRDIFF;
}

bool isFloatType(uint8_t t) { return t == CX_ARG_DOUBLE || t == CX_ARG_LONGDOUBLE; }

// Locale separator and grouping for digit grouping.
void groupingOf(const char** sep, const char** grouping) {
    // The strings belong to the C library and a later setlocale or localeconv may change them, so
    // callers fetch them right before use and don't keep them.
    const struct lconv* lc = std::localeconv();
    *sep = lc ? lc->thousands_sep : "";
    *grouping = lc ? lc->grouping : "";
}

// Groups digits in place in out (size bytes); keeps them when that fails.
int32_t groupDigits(char* digits, int32_t n, int32_t size) {
    const char* sep;
    const char* grouping;
    groupingOf(&sep, &grouping);
    char out[kIntGroupSize];
    if (size > kIntGroupSize) size = kIntGroupSize;
    // On failure digits has not been touched, so the old count n still describes it. On success
    // the new length includes the separators, and the terminator is not copied back because
    // callers work with counts.
    if (!cxPrintfDoThousandSep(digits, n, sep, grouping, out, size)) return n;
    int32_t len = static_cast<int32_t>(std::strlen(out));
    std::memcpy(digits, out, static_cast<size_t>(len));
    return len;
}

// Builds the digits, then works out how many zeros and blanks surround them, and appends in the
// order blanks, sign or prefix, zeros, digits, blanks. The argument is read as 64 unsigned bits;
// just the 'd' conversion reinterprets them as signed.
bool emitInteger(CxStringBuff* b, const CxPrintfPiece& c, const CxPrintfArg& a, int32_t width,
                 int32_t prec, uint32_t flags) {
    uint64_t v = a.value.u;
    char sign[3] = {0, 0, 0};
    bool isD = c.conv == 'd';
    if (isD) {
        int64_t s = static_cast<int64_t>(v);
        if (s < 0) {
            sign[0] = '-';
            // Negating in unsigned arithmetic gives the magnitude of INT64_MIN, 2^63, which a
            // signed negation could not represent.
            v = 0 - static_cast<uint64_t>(s);
        } else if (flags & CX_PRINTF_PLUS) {
            sign[0] = '+';
        } else if (flags & CX_PRINTF_BLANK) {
            sign[0] = ' ';
        }
    }
    if (prec >= 0) {
        if (prec == 0 && v == 0) return true;
        // An explicit precision cancels zero fill, as C requires: "%08.3d" of 5 gives five blanks
        // and then 005.
        flags &= ~CX_PRINTF_ZERO;
    } else {
        // The digit loop below yields nothing for the value 0, so the default precision of 1 is
        // what prints its single "0".
        prec = 1;
    }
    unsigned base = c.conv == 'o' ? 8 : (c.conv == 'x' || c.conv == 'X' || c.conv == 'p') ? 16 : 10;
    const char* set = c.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[72];
    int32_t n = 0;
    // Digits come out lowest first and are reversed below. The longest case, 64 bits in octal,
    // takes 22 of the 72 places.
    for (; v > 0; v /= base) rev[n++] = set[v % base];
    char digits[kIntGroupSize];
    for (int32_t i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
    if ((flags & CX_PRINTF_GROUP) && (c.conv == 'd' || c.conv == 'u') && n > 0)
        n = groupDigits(digits, n, kIntGroupSize);
    int64_t zeros = prec > n ? prec - n : 0;
    if ((flags & CX_PRINTF_ALT) && n > 0) {
        // The octal form needs one leading zero, and none is added when the precision already
        // supplied some: "%#o" of 8 has the digits 10 and prints 010.
        if (c.conv == 'o' && zeros == 0) zeros = 1;
        // The sign field is free for the prefix here, since signs are set for 'd' alone. Keeping
        // the prefix there puts zero fill after it, as in 0x00ff. A zero value has n == 0 and gets
        // no prefix.
        if (c.conv == 'x') std::memcpy(sign, "0x", 2);
        if (c.conv == 'X') std::memcpy(sign, "0X", 2);
    }
    int64_t signLen = static_cast<int64_t>(std::strlen(sign));
    int64_t fill = static_cast<int64_t>(width) - (signLen + zeros + n);
    int64_t left = 0, right = 0;
    if (fill > 0) {
        // Left justification wins over zero fill. Zero fill is added to zeros, so it lands after
        // the sign: "%06d" of -42 has a fill of 3 and prints -00042.
        if (flags & CX_PRINTF_LEFT) right = fill;
        else if (flags & CX_PRINTF_ZERO) zeros += fill;
        else left = fill;
    }
    return appendRepeat(b, ' ', left) && appendN(b, sign, static_cast<size_t>(signLen)) &&
           appendRepeat(b, '0', zeros) && appendN(b, digits, static_cast<size_t>(n)) &&
           appendRepeat(b, ' ', right);
}

// Every significant digit of the exact expansion of a positive value and
// the decimal exponent (value = 0.d * 10^e); "0" for 0. The C library prints
// a binary value exactly when asked for all of its digits; taking fewer
// would round once there and again at the precision.
std::string exactDigits(long double v, int* exp) {
    *exp = 1;
    // Zero must leave here: the bit count below would be taken of 0, for which __builtin_ctzll is
    // undefined. Infinities and NaNs must not be passed in either; emitDouble handles them first.
    if (v == 0) return "0";
    int e2 = 0;
    long double m = std::frexp(v, &e2);  // [0.5, 1)
    // A significand of up to 64 bits becomes an integer with its top bit set. For 0.375, frexp
    // gives 0.75 and e2 = -1, bits has 62 trailing zeros, and low is -1 - 64 + 62 = -3, matching
    // 0.375 = 3 * 2^-3.
    uint64_t bits = static_cast<uint64_t>(std::ldexp(m, 64));
    int low = e2 - 64 + __builtin_ctzll(bits);  // value of the lowest bit: 2^low
    // Significant digits of the exact expansion: those of the integer part
    // (e2 * log10 2, rounded up) plus one per binary fraction digit.
    int64_t intDigits = e2 > 0 ? static_cast<int64_t>(e2) * 30103 / 100000 + 2 : 1;
    // For 0.375 this is 1 + 3 = 4, which kMaxDigits then raises to 34. For 1000, e2 is 10 and the
    // integer estimate is 3 + 2 = 5.
    int64_t needed = intDigits + (low < 0 ? -static_cast<int64_t>(low) : 0);
    int prec = static_cast<int>(needed > kMaxDigits ? needed : kMaxDigits);
    // The extra 16 bytes take the leading digit, the decimal point, the exponent and the
    // terminator.
    std::string text(static_cast<size_t>(prec) + 16, '\0');
    int len = std::snprintf(&text[0], text.size(), "%.*Le", prec, v);
    if (len <= 0 || static_cast<size_t>(len) >= text.size()) return "0";
    std::string digits;
    digits.reserve(static_cast<size_t>(len));
    const char* p = text.c_str();
    // Keeping just the digits drops the decimal point whatever the locale prints for it. The
    // library writes d.ddd while this engine counts from 0.dddd, hence the 1 added to the exponent
    // below: 3.75e-01 becomes "375" with exponent 0.
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') digits += *p;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    *exp = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
    return digits;
}

// Rounds digits half up so that keep digits remain (none when keep is
// below 0); may carry a new leading 1 (exp grows). Returns the number of
// digits kept.
int64_t roundHalfUp(std::string& d, int64_t keep, int* exp) {
    // The cut lies more than one place above the first digit, so the value rounds to nothing:
    // 0.004 with one fraction digit has exponent -2 and keep -1, and prints 0.0.
    if (keep < 0) {
        d.clear();
        return 0;
    }
    // Short strings are not padded; the missing places are made up as zero counts by fixedParts.
    if (keep >= static_cast<int64_t>(d.size())) return static_cast<int64_t>(d.size());
    // One digit decides, which is right only because the digits are exact and not rounded
    // beforehand. With keep 0, the "5" of 0.5 rounds up into a new leading 1, so "%.0f" prints 1.
    bool up = d[static_cast<size_t>(keep)] >= '5';
    d.resize(static_cast<size_t>(keep));
    if (!up) return keep;
    int64_t i = keep - 1;
    // A 9 turns to 0 and passes the carry on; any other digit absorbs it. "996" cut to two digits
    // becomes "00", then the leading 1 gives "100" and the exponent grows by one, so 9.96 reads as
    // 10.0.
    for (; i >= 0; --i) {
        char& c = d[static_cast<size_t>(i)];
        if (c == '9') {
            c = '0';
        } else {
            ++c;
            break;
        }
    }
    if (i < 0) {
        d.insert(d.begin(), '1');
        ++*exp;
        ++keep;
    }
    return keep;
}

// count (at most kMaxDigits) significant digits of a positive value rounded
// half up, zeros after the first kMaxDigits + 1 exact ones, and the decimal
// exponent (value = 0.d * 10^e).
std::string decimalDigits(long double v, int count, int* exp) {
    std::string digits = exactDigits(v, exp);
    // Pads short expansions and cuts long ones to 35 digits. As count is at most 34, the digit
    // that decides the rounding is still present.
    digits.resize(kMaxDigits + 1, '0');
    if (v == 0) {
        digits.resize(static_cast<size_t>(count));
        return digits;
    }
    roundHalfUp(digits, count, exp);
    digits.resize(static_cast<size_t>(count));  // a carry's extra digit is a zero
    return digits;
}

// The parts of one floating value, appended in order after the fill.
struct FloatParts {
    // Exactly large enough for a sign, the two prefix characters and the terminator that hexParts
    // appends with strcat.
    char sign[4] = {0, 0, 0, 0};  // with the 0x prefix of the hexadecimal form
    std::string intDigits;
    // Zeros that follow intDigits. Long runs of zeros are held as counts, so a huge precision or
    // exponent needs no string of that length.
    int64_t intZeros = 0;
    bool point = false;
    int64_t fracZeros = 0;  // zeros right after the point
    std::string fracDigits;
    int64_t trailZeros = 0;
    char expPart[12] = {0};
};

// Fixed form from significant digits d (count n, value = 0.d * 10^exp) with
// prec fraction digits; the digits are already rounded.
void fixedParts(const std::string& d, int exp, int64_t prec, FloatParts* fp) {
    const int64_t n = static_cast<int64_t>(d.size());
    // The value is below 1, so -exp zeros follow the point before the first digit, limited to
    // prec. Digits "38" with exponent -2 and prec 4 give two zeros, then 38: 0.0038.
    if (exp <= 0) {
        fp->intDigits = "0";
        int64_t z = -static_cast<int64_t>(exp);
        fp->fracZeros = z < prec ? z : prec;
        int64_t room = prec - fp->fracZeros;
        int64_t take = n < room ? n : room;
        fp->fracDigits.assign(d, 0, static_cast<size_t>(take));
        fp->trailZeros = room - take;
        return;
    }
    // The point falls after exp digits. "12345" with exponent 3 and prec 4 splits into 123 and 45
    // with two trailing zeros, 123.4500; "12" with exponent 4 has no fraction digits and needs two
    // integer zeros, 1200.
    int64_t take = exp < n ? exp : n;
    fp->intDigits.assign(d, 0, static_cast<size_t>(take));
    fp->intZeros = exp - take;
    int64_t rest = n - take;
    int64_t fr = rest < prec ? rest : prec;
    fp->fracDigits.assign(d, static_cast<size_t>(take), static_cast<size_t>(fr));
    fp->trailZeros = prec - fr;
}

// Letter, sign and at least two exponent digits.
void expPart(char letter, int x, char* out) {
    // Widening before the negation keeps the lowest int from overflowing.
    unsigned ax = static_cast<unsigned>(x < 0 ? -static_cast<int64_t>(x) : x);
    char rev[12];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + ax % 10);
        ax /= 10;
    } while (ax > 0);
    // Pads to the two digits C asks for, so an exponent of 7 prints as e+07. The digits are still
    // reversed here, which makes this a leading zero.
    if (n < 2) rev[n++] = '0';
    int k = 0;
    out[k++] = letter;
    out[k++] = x < 0 ? '-' : '+';
    while (n > 0) out[k++] = rev[--n];
    out[k] = '\0';
}

// Used by the g forms without '#'. When no fraction digit survives, the zeros before it and the
// point go as well; otherwise fracZeros must stay, or 0.05 would turn into 0.5.
void stripZeros(FloatParts* fp) {
    fp->trailZeros = 0;
    while (!fp->fracDigits.empty() && fp->fracDigits.back() == '0') fp->fracDigits.pop_back();
    if (fp->fracDigits.empty()) {
        fp->fracZeros = 0;
        fp->point = false;
    }
}

// Expects at least one digit in d, with x as the power of ten of that digit. Precision beyond the
// digits at hand becomes trailZeros.
void exponentParts(const std::string& d, int x, int64_t prec, char letter, FloatParts* fp) {
    fp->intDigits = d.substr(0, 1);
    int64_t n = static_cast<int64_t>(d.size());
    int64_t fr = (n - 1) < prec ? (n - 1) : prec;
    fp->fracDigits.assign(d, 1, static_cast<size_t>(fr));
    fp->trailZeros = prec - fr;
    expPart(letter, x, fp->expPart);
}

// Hexadecimal form 0x1.hhhp+d, the fraction exact or rounded half up to
// prec hexadecimal digits.
void hexParts(long double v, int32_t prec, bool upper, bool alt, FloatParts* fp) {
    std::strcat(fp->sign, upper ? "0X" : "0x");
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int e = 0;
    uint64_t frac = 0;
    char lead = '0';
    if (v != 0) {
        // frexp gives a significand in [0.5, 1); doubling it and lowering the exponent fixes the
        // leading digit at 1. The remaining fraction is scaled to 64 bits, which is 16 hexadecimal
        // digits.
        long double m = std::frexp(v, &e) * 2;  // [1, 2)
        --e;
        lead = '1';
        frac = static_cast<uint64_t>(std::ldexp(m - 1, 64));
    }
    char digits[16];
    for (int i = 15; i >= 0; --i, frac >>= 4) digits[i] = set[frac & 0xF];
    int n = 16;
    if (prec >= 0 && prec < 16) {
        // The first dropped digit rounds up from 8. In the loop an f becomes 0 and carries on. A
        // carry out of the fraction raises the leading digit and leaves the exponent alone: 1.5
        // with precision 0 prints 0x2p+0.
        bool up = std::strchr(set, digits[prec]) - set >= 8;
        n = prec;
        for (int i = n - 1; up && i >= 0; --i) {
            int d = static_cast<int>(std::strchr(set, digits[i]) - set) + 1;
            up = d == 16;
            digits[i] = set[d & 0xF];
        }
        if (up) ++lead;
    } else if (prec < 0) {
        while (n > 0 && digits[n - 1] == '0') --n;
    }
    fp->intDigits.assign(1, lead);
    fp->fracDigits.assign(digits, static_cast<size_t>(n));
    // Sixteen digits already hold the whole scaled fraction, so more precision is plain zeros.
    fp->trailZeros = prec > 16 ? prec - 16 : 0;
    fp->point = n > 0 || fp->trailZeros > 0 || alt;
    char* out = fp->expPart;
    *out++ = upper ? 'P' : 'p';
    *out++ = e < 0 ? '-' : '+';
    unsigned ae = static_cast<unsigned>(e < 0 ? -static_cast<int64_t>(e) : e);
    char rev[12];
    int k = 0;
    do {
        // Unlike expPart, this form has no minimum of two exponent digits.
        rev[k++] = static_cast<char>('0' + ae % 10);
        ae /= 10;
    } while (ae > 0);
    while (k > 0) *out++ = rev[--k];
    *out = '\0';
}

void groupInteger(FloatParts* fp) {
    // Integer zeros join the digits so that they are grouped too.
    int64_t total = static_cast<int64_t>(fp->intDigits.size()) + fp->intZeros;
    // Leaves digits and zeros as they are, so a very long number prints ungrouped instead of
    // failing.
    if (total >= kFloatGroupSize) return;
    char digits[kFloatGroupSize];
    std::memcpy(digits, fp->intDigits.data(), fp->intDigits.size());
    std::memset(digits + fp->intDigits.size(), '0', static_cast<size_t>(fp->intZeros));
    const char* sep;
    const char* grouping;
    groupingOf(&sep, &grouping);
    char out[kFloatGroupSize];
    if (!cxPrintfDoThousandSep(digits, static_cast<int32_t>(total), sep, grouping, out,
                               kFloatGroupSize))
        return;
    fp->intDigits = out;
    // The zeros are now part of the grouped text; leaving the count would print them twice.
    fp->intZeros = 0;
}

// Splits the value into FloatParts according to the conversion, then measures all parts and
// appends them with the fill. From here on v is non-negative, which exactDigits and hexParts rely
// on.
bool emitDouble(CxStringBuff* b, const CxPrintfPiece& c, long double v, int32_t width,
                int32_t prec, uint32_t flags) {
    FloatParts fp;
    // signbit also sees the sign of -0.0, which a comparison with 0 would miss.
    if (std::signbit(v)) {
        fp.sign[0] = '-';
        v = -v;
    } else if (flags & CX_PRINTF_PLUS) {
        fp.sign[0] = '+';
    } else if (flags & CX_PRINTF_BLANK) {
        fp.sign[0] = ' ';
    }
    bool upper = c.conv == 'E' || c.conv == 'F' || c.conv == 'G' || c.conv == 'A';
    bool alt = (flags & CX_PRINTF_ALT) != 0;
    // The default of 6 is for the decimal forms. hexParts gets the raw prec, where a negative
    // value asks for the exact fraction.
    int64_t p = prec < 0 ? 6 : prec;
    std::string d;
    int exp = 0;
    if (std::isinf(v) || std::isnan(v)) {
        const char* t = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        fp.intDigits = t;
        // Zero fill would put digits in front of inf or nan, so they are padded with blanks.
        flags &= ~CX_PRINTF_ZERO;
    } else if (c.conv == 'e' || c.conv == 'E') {
        int n = static_cast<int>(p + 1 < kMaxDigits ? p + 1 : kMaxDigits);
        d = decimalDigits(v, n, &exp);
        fp.point = p > 0 || alt;
        exponentParts(d, v == 0 ? 0 : exp - 1, p, c.conv, &fp);
    } else if (c.conv == 'f' || c.conv == 'F') {
        // Every digit, as the C library prints them.
        d = exactDigits(v, &exp);
        // Places kept are the integer digits plus the precision: 123.456 has exponent 3, and with
        // two fraction digits five are kept, giving 123.46.
        roundHalfUp(d, static_cast<int64_t>(exp) + p, &exp);
        fp.point = p > 0 || alt;
        fixedParts(d, exp, p, &fp);
        if (flags & CX_PRINTF_GROUP) groupInteger(&fp);
    } else if (c.conv == 'g' || c.conv == 'G') {
        if (p == 0) p = 1;
        int n = static_cast<int>(p < kMaxDigits ? p : kMaxDigits);
        d = decimalDigits(v, n, &exp);
        // Taken after rounding, because a carry can change the form: 999999.5 at the default
        // precision rounds up to exponent 7, x becomes 6, which is not below p, and the result is
        // 1e+06.
        int x = v == 0 ? 0 : exp - 1;
        if (x < -4 || x >= p) {
            fp.point = p - 1 > 0 || alt;
            exponentParts(d, x, p - 1, c.conv == 'g' ? 'e' : 'E', &fp);
        } else {
            fp.point = p - 1 - x > 0 || alt;
            // This many fraction digits make p significant ones. For 0.0001234, x is -4 and nine
            // places are asked for; stripZeros then removes the padding.
            fixedParts(d, v == 0 ? 1 : exp, p - 1 - x, &fp);
            if (flags & CX_PRINTF_GROUP) groupInteger(&fp);
        }
        if (!alt) stripZeros(&fp);
    } else {
        hexParts(v, prec, upper, alt, &fp);
    }
    const char* dp = ".";
    const struct lconv* lc = std::localeconv();
    // The locale's point may be longer than one byte, so its length is measured and counted in the
    // width.
    if (lc && lc->decimal_point && *lc->decimal_point) dp = lc->decimal_point;
    size_t dpLen = fp.point ? std::strlen(dp) : 0;
    size_t signLen = std::strlen(fp.sign);
    size_t expLen = std::strlen(fp.expPart);
    int64_t body = static_cast<int64_t>(signLen + fp.intDigits.size() + dpLen +
                                        fp.fracDigits.size() + expLen) +
                   fp.intZeros + fp.fracZeros + fp.trailZeros;
    int64_t fill = static_cast<int64_t>(width) - body;
    int64_t left = 0, zero = 0, right = 0;
    if (fill > 0) {
        if (flags & CX_PRINTF_LEFT) right = fill;
        else if (flags & CX_PRINTF_ZERO) zero = fill;
        else left = fill;
    }
    return appendRepeat(b, ' ', left) && appendN(b, fp.sign, signLen) &&
           appendRepeat(b, '0', zero) && appendN(b, fp.intDigits.data(), fp.intDigits.size()) &&
           appendRepeat(b, '0', fp.intZeros) && appendN(b, dp, dpLen) &&
           appendRepeat(b, '0', fp.fracZeros) &&
           appendN(b, fp.fracDigits.data(), fp.fracDigits.size()) &&
           appendRepeat(b, '0', fp.trailZeros) && appendN(b, fp.expPart, expLen) &&
           appendRepeat(b, ' ', right);
}

// Shared by narrow and converted wide text. The zero flag is not looked at, and text longer than
// the width is not cut.
bool emitFilled(CxStringBuff* b, const char* text, size_t n, int32_t width, uint32_t flags) {
    int64_t fill = static_cast<int64_t>(width) - static_cast<int64_t>(n);
    bool left = (flags & CX_PRINTF_LEFT) != 0;
    return (left || appendRepeat(b, ' ', fill)) && appendN(b, text, n) &&
           (!left || appendRepeat(b, ' ', fill));
}

const char kNullText[] = "(null)";

bool emitUChars(CxStringBuff* b, const CxPrintfPiece& c, const CxPrintfArg& a, int32_t width,
                int32_t prec, uint32_t flags) {
    if (c.conv == 'c') {
        char ch = static_cast<char>(a.value.u & 0xFF);
        return emitFilled(b, &ch, 1, width, flags);
    }
    const char* s = a.value.p ? static_cast<const char*>(a.value.p) : kNullText;
    // With a precision the text need not be terminated, since strnlen reads no further than that
    // many bytes. A null pointer's "(null)" is cut the same way, so "%.3s" gives "(nu".
    size_t n = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : std::strlen(s);
    return emitFilled(b, s, n, width, flags);
}

bool emitWChars(vix_cs_t* cs, CxStringBuff* b, const CxPrintfPiece& c, const CxPrintfArg& a,
                int32_t width, int32_t prec, uint32_t flags) {
    // The text is converted into a buffer of its own first, because the fill depends on the number
    // of converted bytes, which is unknown until then.
    CxStringBuff conv{};
    bool ok = true;
    if (c.conv == 'c' || c.conv == 'C') {
        char mb[8];
        int n = vix_wctomb(cs, mb, static_cast<uint16_t>(a.value.u));
        ok = n >= 0 && appendN(&conv, mb, static_cast<size_t>(n));
    } else if (!a.value.p) {
        ok = appendN(&conv, kNullText, prec >= 0 && prec < 6 ? static_cast<size_t>(prec) : 6);
    } else {
        ok = CxStringBuffAppendWStrN(&conv, cs, static_cast<const uint16_t*>(a.value.p), prec);
    }
    // The text pointer can still be null when nothing was appended. The discard below runs on
    // success and failure alike, so don't return before it.
    ok = ok && emitFilled(b, conv.text ? conv.text : "", conv.length, width, flags);
    CxStringBuffDiscard(&conv);
    return ok;
}

bool slotValue(const CxPrintfArgList* args, int32_t slot, const CxPrintfArg** out) {
    // Slot -1 means none, so a conversion without a value slot is refused here too.
    if (slot < 0 || slot >= args->count) return false;
    *out = &args->args[slot];
    return true;
}

// A slot written by one conversion and read by another of another class is
// refused rather than misread.
bool slotFits(const CxPrintfPiece& c, uint8_t t) {
    switch (c.conv) {
        case 'd': case 'o': case 'u': case 'x': case 'X': return isIntegerType(t);
        case 'p': return t == CX_ARG_POINTER;
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': case 'a': case 'A':
            return isFloatType(t);
        case 'c': case 'C': return isIntegerType(t);
        // The length modifier alone tells narrow from wide text, and it must match the type
        // recorded in the slot.
        case 's': return c.lengthMod == CX_LEN_L ? t == CX_ARG_WSTRING : t == CX_ARG_STRING;
        case 'S': return t == CX_ARG_WSTRING;
        default: return false;
    }
}

// Resolves width and precision from their slots, checks the value's type, and only then hands over
// to an emitter. Returning false makes cxPrintfEmitPieces stop.
bool emitConversion(vix_cs_t* cs, CxStringBuff* b, const CxPrintfPiece& c,
                    const CxPrintfArgList* args, bool wide) {
    int32_t width = c.width;
    int32_t prec = c.precision;
    uint32_t flags = c.flags;
    const CxPrintfArg* a;
    if (c.widthSlot >= 0) {
        if (!slotValue(args, c.widthSlot, &a) || !isIntegerType(a->type)) return false;
        int32_t w = static_cast<int32_t>(a->value.i);
        if (w < 0) {
            flags |= CX_PRINTF_LEFT;  // a negative width left-justifies
            w = w == INT32_MIN ? INT32_MAX : -w;
        }
        if (w > kMaxField) return false;
        width = w;
    }
    if (c.precSlot >= 0) {
        if (!slotValue(args, c.precSlot, &a) || !isIntegerType(a->type)) return false;
        prec = static_cast<int32_t>(a->value.i);
        if (prec < 0) prec = -1;  // as if none was given
    }
    // A huge precision is only a bound for text; for numbers it is zeros.
    bool text = c.conv == 'c' || c.conv == 's' || c.conv == 'C' || c.conv == 'S';
    if (!text && prec > kMaxField) return false;
    if (!slotValue(args, c.valueSlot, &a) || !slotFits(c, a->type)) return false;
    bool wideText = c.conv == 'C' || c.conv == 'S' ||
                    ((c.conv == 'c' || c.conv == 's') && c.lengthMod == CX_LEN_L);
    switch (c.conv) {
        case 'd': case 'o': case 'u': case 'x': case 'X':
            return emitInteger(b, c, *a, width, prec, flags);
        case 'p': {
            // emitInteger reads the unsigned member, so the address is copied there instead of
            // reading the pointer through another union member.
            CxPrintfArg v{};
            v.value.u = reinterpret_cast<uintptr_t>(a->value.p);
            return emitInteger(b, c, v, width, prec, flags);
        }
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': case 'a': case 'A':
            return emitDouble(b, c, a->value.d, width, prec, flags);
        case 'c': case 's': case 'C': case 'S':
            if (!wideText) return emitUChars(b, c, *a, width, prec, flags);
            // Without wide support this ends before the code set is touched.
            return wide && emitWChars(cs, b, c, *a, width, prec, flags);
        default:
            return false;  // 'n' stops the output
    }
}

}  // namespace

// Fills tmp from its end backwards, since groups are counted from the lowest digit. "1234567" with
// a comma and a grouping of 3 gives 1,234,567; sizes 3 then 2 give 12,34,567.
extern "C" PLxBool cxPrintfDoThousandSep(const char* digits, int32_t count, const char* sep,
                                         const char* grouping, char* out, int32_t size) {
    if (!digits || !out || size <= 0 || count < 0) return 0;
    bool group = sep && *sep && grouping && grouping[0] != 0 && grouping[0] != CHAR_MAX;
    size_t sepLen = group ? std::strlen(sep) : 0;
    char tmp[kIntGroupSize * 2];
    size_t pos = sizeof tmp;
    const char* g = grouping;
    int size0 = group ? *g : 0;
    int inGroup = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (group && size0 > 0 && inGroup == size0) {
            // Requires room for the separator and the digit that follows it, so a long separator
            // makes the call fail instead of running past the front of tmp.
            if (pos < sepLen + 1) return 0;
            pos -= sepLen;
            std::memcpy(tmp + pos, sep, sepLen);
            inGroup = 0;
            // At the end of the list g stays put, so the last size repeats for the remaining
            // digits.
            if (g[1] != 0) {
                ++g;
                size0 = *g == CHAR_MAX ? 0 : *g;  // CHAR_MAX: no further grouping
            }
        }
        if (pos < 1) return 0;
        tmp[--pos] = digits[i];
        ++inGroup;
    }
    size_t len = sizeof tmp - pos;
    // out is written only after this check, so a failed call leaves it unchanged, which
    // groupDigits and groupInteger depend on.
    if (len + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(out, tmp + pos, len);
    out[len] = '\0';
    return 1;
}

int cxPrintfEmitPieces(vix_cs_t* cs, CxStringBuff* buff, CxPrintfFmtList* fmts,
                       CxPrintfArgList* args, bool wide, PLxBool* error) {
    if (error) *error = 0;
    if (!buff || !fmts || !args) {
        if (error) *error = 1;
        return 0;
    }
    // An offset, not a pointer, since the buffer's text may move as it grows. The result thus
    // counts just the bytes added by this call.
    uint32_t start = buff->length;
    for (int32_t i = 0; i < fmts->count; ++i) {
        const CxPrintfPiece& c = fmts->pieces[i];
        bool ok;
        if (c.kind == 1) {
            // Both offsets are inclusive, hence the 1 added to the length.
            ok = appendN(buff, fmts->format + c.textFirst,
                         static_cast<size_t>(c.textLast - c.textFirst + 1));
        } else {
            ok = emitConversion(cs, buff, c, args, wide);
        }
        if (!ok) {
            if (error) *error = 1;
            // The first failing piece ends the output. What was appended before it stays in the
            // buffer and is included in the returned count, so callers must look at error and not
            // at the count.
            break;
        }
    }
    return static_cast<int>(buff->length - start);
}

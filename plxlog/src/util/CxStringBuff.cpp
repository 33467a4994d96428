// Growable UTF-8 string buffer.
#include "plxlog/src/util/CxStringBuff.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds text in a heap block that grows by doubling and stays NUL-terminated after each append.
// The append functions first ask cxStringBuffHasCapacity for room, which also makes the first
// allocation, and only then write at text + length. Numbers are produced as reversed digits and
// copied backwards, and code set changes build a second block that replaces the first. The text
// leaves the buffer by being taken, peeked at or copied, and these differ in who owns the result.
const uint32_t kFirstCapacity = 1024;

// Digits of a magnitude, least significant first; 0 gives the one digit 0.
int magnitudeDigits(uint64_t v, char* out, char zero) {
    int n = 0;
    do {
        out[n++] = static_cast<char>(zero + static_cast<char>(v % 10));
        v /= 10;
    } while (v > 0 && n < 32);
    return n;
}

PLxBool appendSigned(CxStringBuff* buff, int64_t value, char zero, char minus) {
    if (!buff) return 0;
    char digits[34];
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude
    // 9223372036854775808 does not fit int64_t.
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int n = magnitudeDigits(mag, digits, zero);
    // The digits are held in reverse, so the sign is added last and written first: -120 is held as
    // 0, 2, 1, minus.
    if (value < 0) digits[n++] = minus;
    if (!cxStringBuffHasCapacity(buff, static_cast<uint32_t>(n))) return 0;
    for (int i = n - 1; i >= 0; --i) buff->text[buff->length++] = digits[i];
    buff->text[buff->length] = '\0';
    return 1;
}

// Replaces the buffer's text with its conversion; room is factor x length.
typedef int (*ConvFn)(vix_cs_t*, const char*, int, char*, int);

PLxBool changeCodeSet(vix_cs_t* cs, CxStringBuff* buff, uint32_t factor, ConvFn conv) {
    if (!buff) return 0;
    if (!buff->text || buff->length == 0) return 1;
    // With length 100 and factor 3 this is 301: 300 bytes for the conversion and one for the NUL.
    // The limit below keeps the sizes within the int parameters of conv.
    uint64_t cap64 = static_cast<uint64_t>(buff->length) * factor + 1;
    if (cap64 > INT32_MAX) return 0;
    uint32_t cap = static_cast<uint32_t>(cap64);
    char* out = static_cast<char*>(std::malloc(cap));
    if (!out) return 0;
    int n = conv(cs, buff->text, static_cast<int>(buff->length), out, static_cast<int>(cap - 1));
    // The old text is released only after a good conversion, so a failure leaves the buffer as it
    // was.
    if (n < 0 || static_cast<uint32_t>(n) >= cap) {
        std::free(out);
        return 0;
    }
    out[n] = '\0';
    std::free(buff->text);
    buff->text = out;
    buff->length = static_cast<uint32_t>(n);
    buff->capacity = cap;
    return 1;
}

}  // namespace

extern "C" {

PLxBool cxStringBuffHasCapacity(CxStringBuff* buff, uint32_t n) {
    if (!buff) return 0;
    if (!buff->text) {
        char* t = static_cast<char*>(std::malloc(kFirstCapacity));
        if (!t) return 0;
        t[0] = '\0';
        buff->text = t;
        buff->capacity = kFirstCapacity;
        buff->length = 0;
    }
    // Summed in 64 bits so that a large n cannot wrap round to a small need.
    uint64_t need = static_cast<uint64_t>(buff->length) + n + 1;
    if (buff->capacity >= need) return 1;
    // Up to this limit the doubled capacity still fits in 32 bits.
    if (need > UINT32_MAX / 2) return 0;
    // With length 1000 and n 100 the need is 1101, so a capacity of 1024 becomes 2048.
    uint64_t cap = buff->capacity ? buff->capacity : kFirstCapacity;
    while (cap <= need) cap *= 2;
    char* t = static_cast<char*>(std::realloc(buff->text, cap));
    // A failed realloc leaves the old block in place, so the text is still valid here.
    if (!t) return 0;
    buff->text = t;
    buff->capacity = static_cast<uint32_t>(cap);
    return 1;
}

PLxBool CxStringBuffAppendChar(CxStringBuff* buff, char c) {
    if (!cxStringBuffHasCapacity(buff, 1)) return 0;
    buff->text[buff->length++] = c;
    buff->text[buff->length] = '\0';
    return 1;
}

// The text must not point into this buffer, because growing may move the block before the copy is
// made.
PLxBool CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int32_t n) {
    if (!buff || !text) return 0;
    size_t len = n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
    if (len > UINT32_MAX / 2) return 0;
    // With a limit, room is reserved for all n bytes even when the text ends sooner.
    uint32_t room = n < 0 ? static_cast<uint32_t>(len) : static_cast<uint32_t>(n);
    if (!cxStringBuffHasCapacity(buff, room)) return 0;
    std::memcpy(buff->text + buff->length, text, len);
    buff->length += static_cast<uint32_t>(len);
    buff->text[buff->length] = '\0';
    return 1;
}

PLxBool CxStringBuffAppendStr(CxStringBuff* buff, const char* text) {
    return CxStringBuffAppendStrN(buff, text, -1);
}

PLxBool CxStringBuffAppendUTF32Char(CxStringBuff* buff, int32_t codePoint) {
    if (!buff) return 0;
    char out[6];
    int n;
    uint32_t v = static_cast<uint32_t>(codePoint);
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(v & 0x7F);
        n = 1;
    } else if (v <= 0x7FF) {
        n = 2;
    } else if (v <= 0xFFFF) {
        n = 3;
    } else if (v <= 0x1FFFFF) {
        n = 4;
    } else if (v <= 0x3FFFFFF) {
        n = 5;
    } else {
        n = 6;
    }
    if (n > 1) {
        static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Fills six bits at a time from the end; what remains of v goes into the lead byte. 0x20AC
        // gives AC, then 82, then E0 | 2 = E2, so the bytes are E2 82 AC.
        for (int i = n - 1; i > 0; --i) {
            out[i] = static_cast<char>(0x80 | (v & 0x3F));
            v >>= 6;
        }
        out[0] = static_cast<char>(lead[n] | v);
    }
    if (!cxStringBuffHasCapacity(buff, static_cast<uint32_t>(n))) return 0;
    std::memcpy(buff->text + buff->length, out, static_cast<size_t>(n));
    buff->length += static_cast<uint32_t>(n);
    buff->text[buff->length] = '\0';
    return 1;
}

PLxBool CxStringBuffAppendUCS2Char(CxStringBuff* buff, uint16_t c) {
    return CxStringBuffAppendUTF32Char(buff, c);
}

// Returns 0 on a failed conversion or append, and the characters added before it stay in the
// buffer. Reaching the limit counts as success.
PLxBool CxStringBuffAppendWStrN(CxStringBuff* buff, vix_cs_t* cs, const uint16_t* text,
                                int32_t byteLimit) {
    if (!buff || !text) return 0;
    int64_t used = 0;
    for (const uint16_t* p = text; *p;) {
        char mb[16];
        int units = 1;
        int n = vix_wcchartomb(cs, mb, sizeof mb, p, &units);
        if (n < 0) return 0;
        // With a limit of 4 and characters of 3 bytes, the first is added and the second would
        // make 6, so the result holds 3 bytes.
        if (byteLimit >= 0 && used + n > byteLimit) return 1;  // a character is never cut
        if (!CxStringBuffAppendStrN(buff, mb, n)) return 0;
        used += n;
        // The converter reports through units how many 16-bit units the character used.
        p += units;
    }
    return 1;
}

PLxBool CxStringBuffAppendInt64(CxStringBuff* buff, int64_t value) {
    return appendSigned(buff, value, '0', '-');
}

PLxBool CxStringBuffAppendInt32(CxStringBuff* buff, int32_t value) {
    return CxStringBuffAppendInt64(buff, value);
}

// In EBCDIC the digits are 0xF0 to 0xF9 and the minus sign is 0x60, so the bytes added are not
// UTF-8.
PLxBool CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, int64_t value) {
    return appendSigned(buff, value, static_cast<char>(0xF0), static_cast<char>(0x60));
}

PLxBool CxStringBuffAppendUInt64(CxStringBuff* buff, uint64_t value) {
    if (!buff) return 0;
    char digits[34];
    int n = magnitudeDigits(value, digits, '0');
    if (!cxStringBuffHasCapacity(buff, static_cast<uint32_t>(n))) return 0;
    for (int i = n - 1; i >= 0; --i) buff->text[buff->length++] = digits[i];
    buff->text[buff->length] = '\0';
    return 1;
}

// Leaves an empty buffer that can be used again. The result is null if nothing has allocated
// storage yet.
char* CxStringBuffTakeStr(CxStringBuff* buff) {
    if (!buff) return nullptr;
    char* t = buff->text;
    buff->text = nullptr;
    buff->length = 0;
    buff->capacity = 0;
    return t;
}

const char* CxStringBuffPeekStr(CxStringBuff* buff) { return buff ? buff->text : nullptr; }

char* CxStringBuffCopyStr(CxStringBuff* buff) {
    if (!buff || !buff->text) return nullptr;
    char* t = static_cast<char*>(std::malloc(buff->length + 1));
    if (!t) return nullptr;
    std::memcpy(t, buff->text, buff->length + 1);
    return t;
}

// Keeps the storage, so refilling the buffer to a similar size needs no new allocation.
void CxStringBuffRestart(CxStringBuff* buff) {
    if (!buff) return;
    buff->length = 0;
    if (buff->text) buff->text[0] = '\0';
}

// Releases the text but not the record itself, which is a valid empty buffer afterwards.
void CxStringBuffDiscard(CxStringBuff* buff) {
    if (!buff) return;
    std::free(buff->text);
    buff->text = nullptr;
    buff->length = 0;
    buff->capacity = 0;
}

PLxBool CxStringBuffPack(CxStringBuff* buff) {
    if (!buff) return 0;
    // An empty buffer gives up its storage altogether, so a peek afterwards returns null and not
    // an empty string.
    if (!buff->text || buff->length == 0) {
        CxStringBuffDiscard(buff);
        return 1;
    }
    if (buff->capacity == buff->length + 1) return 0;
    char* t = static_cast<char*>(std::realloc(buff->text, buff->length + 1));
    if (!t) return 0;
    buff->text = t;
    buff->capacity = buff->length + 1;
    return 1;
}

// Allows two output bytes for each input byte; a conversion that fails leaves the text in UTF-8.
PLxBool CxStringBuffChangeFromUTF8(vix_cs_t* cs, CxStringBuff* buff) {
    return changeCodeSet(cs, buff, 2, vix_from_utf8);
}

// Allows three output bytes for each input byte.
PLxBool CxStringBuffChangeToUTF8(vix_cs_t* cs, CxStringBuff* buff) {
    return changeCodeSet(cs, buff, 3, vix_to_utf8);
}

}  // extern "C"

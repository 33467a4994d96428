// Conversion entry points: re-entrant forms over counts, string-level
// forms into caller buffers, and the allocating forms.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/nls/vix_internal.h"

using vix::byte;

namespace {

// Counts 16-bit units before the terminator, so a surrogate pair counts as two.
size_t ucs2_len(const uint16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Runs one converter over counted buffers and writes back what was used.
template <typename In, typename Out, typename Fn>
int run_counted(Fn fn, vix_cs_t* cs, const In** in, int* inleft, Out** out, int* outleft) {
    Out* o = (out != nullptr) ? *out : nullptr;
    // A null output or a missing or negative count becomes zero room, so the converter gets an
    // empty range.
    int room = (o != nullptr && outleft != nullptr && *outleft > 0) ? *outleft : 0;
    Out* start = o;
    int rc;
    if (in == nullptr || *in == nullptr) {
        // Flush: an encoder may still close a shift run into the output.
        const In* none = nullptr;
        rc = fn(cs, &none, nullptr, &o, o + room);
    } else {
        int left = (inleft != nullptr && *inleft > 0) ? *inleft : 0;
        const In* p = *in;
        rc = fn(cs, &p, *in + left, &o, o + room);
        // Reports what is left, not what was used: with 5 units given and 3 consumed, the count
        // becomes 2 and *in moves on by 3. A caller can thus refill and call again.
        if (inleft != nullptr) *inleft = left - static_cast<int>(p - *in);
        *in = p;
    }
    if (outleft != nullptr && start != nullptr) *outleft = room - static_cast<int>(o - start);
    if (out != nullptr) *out = o;
    return rc;
}

// Byte-typed wrappers so the converters see unsigned bytes.
int to_ucs2(vix_cs_t* cs, const char** in, const char* inend, uint16_t** out, uint16_t* outend) {
    auto** bin = reinterpret_cast<const byte**>(in);
    // ops_for reads the type from cs, so cs must already be resolved; the public entry points do
    // that before they reach these wrappers.
    return vix::ops_for(cs).to_ucs2(cs, bin, reinterpret_cast<const byte*>(inend), out, outend);
}
int from_ucs2(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, char** out, char* outend) {
    return vix::ops_for(cs).from_ucs2(cs, in, inend, reinterpret_cast<byte**>(out), reinterpret_cast<byte*>(outend));
}
int to_utf8(vix_cs_t* cs, const char** in, const char* inend, char** out, char* outend) {
    return vix::ops_for(cs).to_utf8(cs, reinterpret_cast<const byte**>(in), reinterpret_cast<const byte*>(inend),
                                    reinterpret_cast<byte**>(out), reinterpret_cast<byte*>(outend));
}
int from_utf8(vix_cs_t* cs, const char** in, const char* inend, char** out, char* outend) {
    return vix::ops_for(cs).from_utf8(cs, reinterpret_cast<const byte**>(in), reinterpret_cast<const byte*>(inend),
                                      reinterpret_cast<byte**>(out), reinterpret_cast<byte*>(outend));
}

// The string-level form shared by the four directions.
template <typename In, typename Out, typename Entry>
int string_level(vix_cs_t* cs, const In* in, int len, Out* out, int size, bool encoding, Entry entry) {
    if (size <= 0 || out == nullptr) return 0;
    // Working on a copy with a cleared shift state lets each text start outside a shift run and
    // leaves the state of a stream in progress on the caller's object untouched. The copy shares
    // the table and does not own it.
    vix_cs_t copy = *vix::resolve(cs);
    (encoding ? copy.from_state : copy.to_state) = 0;
    static const In empty[1] = {0};
    if (in == nullptr) in = empty;
    int count;
    int room;
    if (len < 0) {
        size_t n;
        if constexpr (sizeof(In) == 2) n = ucs2_len(reinterpret_cast<const uint16_t*>(in));
        else n = strlen(reinterpret_cast<const char*>(in));
        count = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        // One unit is held back here, so the terminator written at the end always has a place.
        room = size - 1;
    } else {
        count = len;
        room = size;
    }
    const In* p = in;
    Out* o = out;
    entry(&copy, &p, &count, &o, &room);
    // Only encoders can have a run to close. Passing a pointer to null selects the flush branch of
    // run_counted, which for the mixed EBCDIC sets may add a shift-in.
    if (encoding) {
        const In* flush = nullptr;
        entry(&copy, &flush, &count, &o, &room);
    }
    if (len < 0) *o = 0;
    // With a negative len the held-back unit is part of the result: at size 10, three units
    // written leave room 6 and return 4, terminator included. With a counted input the same three
    // units return 3.
    return size - room;
}

// Computes len * factor + 1 in 64 bits so it cannot wrap, and refuses results above INT_MAX
// because the size is later passed as an int. A len of 1000000000 with factor 3 gives 3000000001
// and is refused.
bool alloc_size(int len, int factor, size_t* out) {
    if (len < 0) return false;
    unsigned long long n = static_cast<unsigned long long>(len) * factor + 1;
    if (n > INT_MAX) return false;
    *out = static_cast<size_t>(n);
    return true;
}

// Converts a NUL-terminated text into *buf (caller's guarantee) or a new block.
template <typename Conv>
char* convert_text(const char* text, char** buf, int factor, Conv conv) {
    if (text == nullptr) text = "";
    size_t n = strlen(text);
    size_t size;
    if (n > INT_MAX || !alloc_size(static_cast<int>(n), factor, &size)) return nullptr;
    // The size of a buffer supplied by the caller is not known here. It must hold strlen(text) *
    // factor + 1 bytes, so "abc" with factor 3 needs 10.
    char* out = (buf != nullptr && *buf != nullptr) ? *buf : nullptr;
    if (out == nullptr) {
        out = static_cast<char*>(calloc(size, 1));
        if (out == nullptr) return nullptr;
        // The new block is also left in *buf, so a later call with the same buf writes into it
        // again without growing it.
        if (buf != nullptr) *buf = out;
    }
    conv(text, out, static_cast<int>(size));
    return out;
}

}  // namespace

extern "C" {

// The counted forms work on the object itself, so shift state carries over from one call to the
// next and a stream can be fed in pieces. Passing null input ends it.
int vix_to_ucs2_r(vix_cs_t* cs, const char** in, int* inleft, uint16_t** out, int* outleft) {
    return run_counted(to_ucs2, vix::resolve(cs), in, inleft, out, outleft);
}

int vix_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, int* inleft, char** out, int* outleft) {
    return run_counted(from_ucs2, vix::resolve(cs), in, inleft, out, outleft);
}

int vix_to_utf8_r(vix_cs_t* cs, const char** in, int* inleft, char** out, int* outleft) {
    return run_counted(to_utf8, vix::resolve(cs), in, inleft, out, outleft);
}

int vix_from_utf8_r(vix_cs_t* cs, const char** in, int* inleft, char** out, int* outleft) {
    return run_counted(from_utf8, vix::resolve(cs), in, inleft, out, outleft);
}

int vix_to_utf8(vix_cs_t* cs, const char* in, int len, char* out, int size) {
    return string_level(cs, in, len, out, size, false, vix_to_utf8_r);
}

int vix_from_utf8(vix_cs_t* cs, const char* in, int len, char* out, int size) {
    return string_level(cs, in, len, out, size, true, vix_from_utf8_r);
}

int vix_to_ucs2(vix_cs_t* cs, const char* in, int len, uint16_t* out, int size) {
    return string_level(cs, in, len, out, size, false, vix_to_ucs2_r);
}

int vix_from_ucs2(vix_cs_t* cs, const uint16_t* in, int len, char* out, int size) {
    return string_level(cs, in, len, out, size, true, vix_from_ucs2_r);
}

char* vix_fromu_alloc(vix_cs_t* cs, const char* in, int len, int* outlen) {
    size_t size;
    // The factor 2 covers the shift bytes: a two-byte UTF-8 character that maps to a double byte
    // in a mixed EBCDIC set can become shift-out, two bytes and shift-in, four in all.
    if (!alloc_size(len, 2, &size) || (in == nullptr && len > 0)) return nullptr;
    auto* out = static_cast<char*>(calloc(size, 1));
    if (out == nullptr) return nullptr;
    // A counted conversion adds no terminator. The zeroes from calloc supply one as long as the
    // output takes at most 2 * len bytes.
    int n = vix_from_utf8(cs, in, len, out, static_cast<int>(size));
    if (outlen != nullptr) *outlen = n;
    return out;
}

char* vix_tou_alloc(vix_cs_t* cs, const char* in, int len, int* outlen) {
    size_t size;
    // One input byte can decode to a 16-bit character, which takes up to three bytes in UTF-8.
    if (!alloc_size(len, 3, &size) || (in == nullptr && len > 0)) return nullptr;
    auto* out = static_cast<char*>(calloc(size, 1));
    if (out == nullptr) return nullptr;
    int n = vix_to_utf8(cs, in, len, out, static_cast<int>(size));
    if (outlen != nullptr) *outlen = n;
    return out;
}

// The blocks handed out above come from this library's calloc, so they are returned through its
// own free.
void vix_free(void* block) { free(block); }

char* vix_s2u(vix_cs_t* cs, const char* text, char** buf) {
    return convert_text(text, buf, 3, [cs](const char* t, char* out, int size) {
        vix_to_utf8(cs, t, -1, out, size);
    });
}

char* vix_u2s(vix_cs_t* cs, const char* text, char** buf) {
    return convert_text(text, buf, 2, [cs](const char* t, char* out, int size) {
        vix_from_utf8(cs, t, -1, out, size);
    });
}

// Goes through UCS-2, decoding the whole text with one code set and then encoding it with the
// other.
char* vix_strconv(vix_cs_t* from, vix_cs_t* to, const char* text, char** buf) {
    if (text == nullptr) text = "";
    size_t n = strlen(text);
    // Keeps both n + 1 and the later 4 * n + 1 within an int.
    if (n >= INT_MAX / 4) return nullptr;
    // One unit per source byte is enough for the decoded text, plus the terminator.
    auto* tmp = static_cast<uint16_t*>(calloc(n + 1, sizeof(uint16_t)));
    if (tmp == nullptr) return nullptr;
    vix_to_ucs2(from, text, -1, tmp, static_cast<int>(n + 1));
    // text is passed only so that its length sizes the output; the lambda ignores it and encodes
    // tmp.
    char* out = convert_text(text, buf, 4, [to, tmp](const char*, char* o, int size) {
        vix_from_ucs2(to, tmp, -1, o, size);
    });
    free(tmp);
    return out;
}

// Reading the count also clears it, so each call reports what was added since the previous one.
int vix_check_subs(vix_cs_t* cs) {
    cs = vix::resolve(cs);
    int n = cs->subs;
    cs->subs = 0;
    return n;
}

}  // extern "C"

/*
 * Keeps a NUL-terminated text in one owned heap block with its length and capacity, and builds
 * editing, searching, conversion and comparison on top. Assignments fill a new block first and
 * then let Adopt install it, so a source lying in the old block stays readable while it is copied.
 * Capacity counts the terminator and so stays above the length; it starts at 8 and doubles.
 * Searches return byte offsets or -1, and the replace methods are driven by them. The UTF-8 flag
 * selects the code set for UCS-2 conversion and has to be carried along when a text is rebuilt
 * from pieces.
 */
#include "util/classlib/Utility/CzelString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <mutex>
#include <ostream>

#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/nls/vix.h"

namespace {

// The process's UTF-8 code-set object, made by the first conversion that
// needs it and kept for the life of the process.
vix_cs_t* Utf8Codeset()
{
    static vix_cs_t* CzelString_UTF8_codeset = vix_cs_new("UTF8");
    return CzelString_UTF8_codeset;
}

// Growing while cap equals the length reserves the terminator's byte: length 7 gives 8, length 8
// gives 16.
unsigned long CapacityFor(unsigned long length)
{
    // Doubling from 8 while not greater than the length.
    unsigned long cap = 8;
    while (cap <= length) {
        cap *= 2;
    }
    return cap;
}

// The trailing () zero-fills the block, so it is an empty text at once and callers that copy only
// the text bytes get their terminator for free.
std::unique_ptr<char[]> NewBlock(unsigned long capacity)
{
    return std::unique_ptr<char[]>(new char[capacity]());
}

}  // namespace

CzelString::CzelString()
{
    // VCapacity is still 0 here, so this call is sure to allocate and VText is not left null.
    EnsureCapacity(8);
}

CzelString::CzelString(const char* text)
{
    *this = text;
}

CzelString::CzelString(const CzelString& other)
{
    *this = other;
}

CzelString::CzelString(long capacity)
{
    EnsureCapacity(capacity);
}

CzelString::CzelString(const unsigned short* ucs2)
{
    *this = ucs2;
}

CzelString::~CzelString() = default;

// Frees the old block, so whatever is needed from it must have been copied before. The caller
// guarantees that text is terminated at length and that capacity is greater than length.
void CzelString::Adopt(std::unique_ptr<char[]> text, unsigned long capacity, unsigned long length)
{
    VText = std::move(text);
    VCapacity = capacity;
    VLength = length;
}

// Null counts as the empty text. Capacity is worked out afresh from the new length, so it can
// shrink: assigning "ab" to a string of capacity 64 leaves 8.
CzelString& CzelString::operator=(const char* text)
{
    unsigned long length = text != nullptr ? std::strlen(text) : 0;
    unsigned long cap = CapacityFor(length);
    std::unique_ptr<char[]> block = NewBlock(cap);
    if (length > 0) {
        std::memcpy(block.get(), text, length);  // text may lie in the old block
    }
    Adopt(std::move(block), cap, length);
    return *this;
}

CzelString& CzelString::operator=(const CzelString& other)
{
    if (this == &other) {
        return *this;
    }
    std::unique_ptr<char[]> block = NewBlock(other.VCapacity);
    std::memcpy(block.get(), other.VText.get(), other.VLength + 1);
    Adopt(std::move(block), other.VCapacity, other.VLength);
    VIsUTF8 = other.VIsUTF8;
    return *this;
}

CzelString& CzelString::operator=(const unsigned short* ucs2)
{
    if (ucs2 == nullptr) {
        VUCS2.reset();
        return *this = static_cast<const char*>(nullptr);
    }
    // Converted before the old UCS-2 copy goes: the source may be that copy.
    size_t n = vix_wcslen(ucs2);
    // Room for four bytes per UCS-2 unit, so 3 units get 12 bytes, plus one for the terminator
    // that outleft does not include.
    int size = static_cast<int>(4 * n);
    std::unique_ptr<char[]> buffer(new char[size + 1]());
    const uint16_t* in = ucs2;
    int inleft = static_cast<int>(n);
    char* out = buffer.get();
    int outleft = size;
    vix_from_ucs2_r(VIsUTF8 ? Utf8Codeset() : vix_get_def_cs(), &in, &inleft, &out, &outleft);
    *out = '\0';
    VUCS2.reset();
    return *this = buffer.get();
}

CzelString& CzelString::operator+=(const CzelString& other)
{
    // Appending to itself goes through a copy: other's text would be this very block, and the
    // final memcpy of VLength + 1 bytes would overlap its own source at the terminator.
    if (this == &other) {
        CzelString copy(other);
        return *this += copy;
    }
    unsigned long length = VLength + other.VLength;
    unsigned long cap = VCapacity;
    while (cap <= length) {
        cap *= 2;
    }
    // Equal capacities mean the old block still has room for the joined text and its NUL, so it is
    // extended in place.
    if (cap != VCapacity) {
        std::unique_ptr<char[]> block = NewBlock(cap);
        std::memcpy(block.get(), VText.get(), VLength + 1);
        VText = std::move(block);
        VCapacity = cap;
    }
    std::memcpy(VText.get() + VLength, other.VText.get(), other.VLength + 1);
    VLength = length;
    return *this;
}

CzelString& CzelString::operator+=(const char* text)
{
    // The temporary turns null into an empty text and detaches text that points into this string's
    // own block, which growing would free.
    return *this += CzelString(text);
}

CzelString& CzelString::operator+=(long number)
{
    // A 64-bit long needs at most 21 bytes: sign, 19 digits and the NUL.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", number);
    return *this += digits;
}

char CzelString::operator[](int index) const
{
    return (index >= 0 && static_cast<unsigned long>(index) < VLength) ? VText[index] : '\0';
}

CzelString::operator const unsigned short*() const
{
    // One unit per byte plus a terminator; replacing the old copy here is what ends the life of a
    // pointer returned earlier.
    VUCS2.reset(new unsigned short[VLength + 1]());
    const char* in = VText.get();
    int inleft = static_cast<int>(VLength);
    uint16_t* out = VUCS2.get();
    int outleft = static_cast<int>(VLength + 1);
    vix_to_ucs2_r(VIsUTF8 ? Utf8Codeset() : vix_get_def_cs(), &in, &inleft, &out, &outleft);
    // When the converter has filled the whole array, the last unit is given up so that the
    // terminator stays inside it.
    if (out >= VUCS2.get() + VLength + 1) {
        out = VUCS2.get() + VLength;
    }
    *out = 0;
    return VUCS2.get();
}

int CzelString::CompareTo(const CzelString& other, bool caseSensitive) const
{
    return CzelStringUtil::CaseCompare(VText.get(), other.VText.get(), caseSensitive);
}

// Follows strtol: leading white space is skipped, reading stops at the first byte that is no
// digit, and a text without a number gives 0.
long CzelString::LongValue() const
{
    return std::strtol(VText.get(), nullptr, 10);
}

// A start outside the text or a count of zero or less gives an empty string; a count that is too
// large is cut, so (4, 9) on "abcdef" gives "ef". The result's UTF-8 flag is clear whatever this
// string's flag is.
CzelString CzelString::SubString(long start, long count) const
{
    CzelString result;
    long length = static_cast<long>(VLength);
    if (start < 0 || start >= length) {
        return result;
    }
    // Compared by subtraction because start + count could overflow for a huge count.
    if (count > length - start) {
        count = length - start;
    }
    if (count <= 0) {
        return result;
    }
    std::unique_ptr<char[]> piece(new char[count + 1]);
    std::memcpy(piece.get(), VText.get() + start, static_cast<size_t>(count));
    piece[count] = '\0';
    result = piece.get();
    return result;
}

// When n covers the whole text the string itself is copied, UTF-8 flag included; a shorter piece
// comes from SubString without the flag.
CzelString CzelString::Left(long n) const
{
    if (n < 0) {
        return CzelString();
    }
    return static_cast<unsigned long>(n) >= VLength ? *this : SubString(0, n);
}

CzelString CzelString::Right(long n) const
{
    if (n < 0) {
        return CzelString();
    }
    return static_cast<unsigned long>(n) >= VLength ? *this : SubString(static_cast<long>(VLength) - n, n);
}

long CzelString::FindString(const CzelString& what, long from) const
{
    if (from < 0) {
        from = 0;
    }
    // A start at or past the end finds nothing, not even an empty search text. FindStringBackward
    // relies on this to stop.
    if (static_cast<unsigned long>(from) >= VLength) {
        return -1;
    }
    const char* hit = std::strstr(VText.get() + from, what.VText.get());
    return hit != nullptr ? static_cast<long>(hit - VText.get()) : -1;
}

long CzelString::FindStringBackward(const CzelString& what) const
{
    long last = -1;
    // Stepping by one byte lets matches overlap, so "aa" in "aaa" is last found at 1.
    for (long at = FindString(what, 0); at >= 0; at = FindString(what, at + 1)) {
        last = at;
    }
    return last;
}

long CzelString::FindChar(char c, long from) const
{
    if (from < 0) {
        from = 0;
    }
    if (static_cast<unsigned long>(from) >= VLength) {
        return -1;
    }
    const void* hit = std::memchr(VText.get() + from, c, VLength - static_cast<unsigned long>(from));
    return hit != nullptr ? static_cast<long>(static_cast<const char*>(hit) - VText.get()) : -1;
}

long CzelString::FindCharBackward(char c) const
{
    for (long i = static_cast<long>(VLength) - 1; i >= 0; --i) {
        if (VText[i] == c) {
            return i;
        }
    }
    return -1;
}

bool CzelString::ReplaceFirst(char a, char b)
{
    long at = FindChar(a, 0);
    if (at < 0) {
        return false;
    }
    VText[at] = b;
    return true;
}

long CzelString::ReplaceAll(char a, char b)
{
    long count = 0;
    // Going on at at + 1 ends the scan even when a and b are the same byte.
    for (long at = FindChar(a, 0); at >= 0; at = FindChar(a, at + 1)) {
        VText[at] = b;
        ++count;
    }
    return count;
}

bool CzelString::ReplaceFirst(const CzelString& search, const CzelString& replacement)
{
    if (search.VLength == 0) {
        return false;
    }
    long at = FindString(search, 0);
    if (at < 0) {
        return false;
    }
    // Saved because assigning result also copies its flag, and a result begun from a SubString
    // piece has it clear.
    bool utf8 = VIsUTF8;
    CzelString result = Left(at);
    result += replacement;
    // The full length is passed as an oversized count; SubString cuts it to what remains.
    result += SubString(at + static_cast<long>(search.VLength), static_cast<long>(VLength));
    *this = result;
    VIsUTF8 = utf8;
    return true;
}

long CzelString::ReplaceAll(const CzelString& search, const CzelString& replacement)
{
    if (search.VLength == 0) {
        return 0;
    }
    long count = 0;
    if (replacement.FindString(search, 0) < 0) {
        // Each pass rescans from the start: text a replacement forms is replaced too.
        while (ReplaceFirst(search, replacement)) {
            ++count;
        }
        return count;
    }
    // The replacement holds the searched text: rescanning would never end,
    // so the scan goes on after each inserted replacement.
    bool utf8 = VIsUTF8;
    CzelString result;
    long from = 0;
    // from marks the first byte of the original not yet copied. Replacing "." by ".." in "a.b"
    // adds "a" and "..", moves from to 2, and the tail "b" completes "a..b".
    for (long at = FindString(search, 0); at >= 0; at = FindString(search, from)) {
        result += SubString(from, at - from);
        result += replacement;
        from = at + static_cast<long>(search.VLength);
        ++count;
    }
    result += SubString(from, static_cast<long>(VLength));
    *this = result;
    VIsUTF8 = utf8;
    return count;
}

// Never shrinks. Unlike the length given to CapacityFor, n counts the terminator: 8 gives 8, 9
// gives 16 and 17 gives 32. The text and its NUL move to the larger block, and the first call on a
// new string has none to move.
void CzelString::EnsureCapacity(long n)
{
    unsigned long wanted = 8;
    if (n > 8) {
        wanted = 16;
        while (wanted < static_cast<unsigned long>(n)) {
            wanted *= 2;
        }
    }
    if (wanted <= VCapacity) {
        return;
    }
    std::unique_ptr<char[]> block = NewBlock(wanted);
    if (VText) {
        std::memcpy(block.get(), VText.get(), VLength + 1);
    }
    VText = std::move(block);
    VCapacity = wanted;
}

void CzelString::ConvertInto(CzelString& out, bool toUTF8) const
{
    if (!VText) {
        return;
    }
    // Three bytes per source byte towards UTF-8, two the other way, and one for the NUL: a 4-byte
    // text gets 13 bytes for UTF-8, of which the converter is told of 12.
    int size = static_cast<int>((toUTF8 ? 3 : 2) * VLength + 1);
    std::unique_ptr<char[]> buffer(new char[size]());
    // One byte kept back so the result is terminated whatever the converter does.
    if (toUTF8) {
        vix_to_utf8(vix_get_def_cs(), VText.get(), -1, buffer.get(), size - 1);
    } else {
        vix_from_utf8(vix_get_def_cs(), VText.get(), -1, buffer.get(), size - 1);
    }
    // Assigned only after the conversion, so out may be this very string. The assignment leaves
    // the flag alone, hence the next line.
    out = buffer.get();
    out.VIsUTF8 = toUTF8;
}

void CzelString::ToMBCS(CzelString& out) const
{
    ConvertInto(out, false);
}

void CzelString::ToUTF8(CzelString& out) const
{
    ConvertInto(out, true);
}

CzelString operator+(const CzelString& a, const CzelString& b)
{
    CzelString r(a);
    r += b;
    return r;
}

CzelString operator+(const CzelString& a, const char* b)
{
    CzelString r(a);
    r += b;
    return r;
}

CzelString operator+(const char* a, const CzelString& b)
{
    CzelString r(a);
    r += b;
    return r;
}

CzelString operator+(const CzelString& a, long b)
{
    CzelString r(a);
    r += b;
    return r;
}

CzelString operator+(long a, const CzelString& b)
{
    CzelString r;
    r += a;
    r += b;
    return r;
}

CzelString operator+(const CzelString& a, int b)
{
    return a + static_cast<long>(b);
}

CzelString operator+(int a, const CzelString& b)
{
    return static_cast<long>(a) + b;
}

// Checking the lengths first keeps memcmp within both blocks. The UTF-8 flags take no part, so
// equal bytes in different code sets compare equal.
bool operator==(const CzelString& a, const CzelString& b)
{
    return a.GetLength() == b.GetLength() &&
           std::memcmp(static_cast<const char*>(a), static_cast<const char*>(b), a.GetLength()) == 0;
}

bool operator!=(const CzelString& a, const CzelString& b)
{
    return !(a == b);
}

namespace {
// Ranks a null pointer with the empty text and orders by byte value, not by language rules; the
// relational operators and the forms taking a plain pointer share it.
int Order(const char* a, const char* b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}
}  // namespace

bool operator<(const CzelString& a, const CzelString& b) { return Order(a, b) < 0; }
bool operator<=(const CzelString& a, const CzelString& b) { return Order(a, b) <= 0; }
bool operator>(const CzelString& a, const CzelString& b) { return Order(a, b) > 0; }
bool operator>=(const CzelString& a, const CzelString& b) { return Order(a, b) >= 0; }
bool operator==(const CzelString& a, const char* b) { return Order(a, b) == 0; }
bool operator!=(const CzelString& a, const char* b) { return Order(a, b) != 0; }
bool operator==(const char* a, const CzelString& b) { return Order(a, b) == 0; }
bool operator!=(const char* a, const CzelString& b) { return Order(a, b) != 0; }
bool operator<(const CzelString& a, const char* b) { return Order(a, b) < 0; }
bool operator<=(const CzelString& a, const char* b) { return Order(a, b) <= 0; }
bool operator>(const CzelString& a, const char* b) { return Order(a, b) > 0; }
bool operator>=(const CzelString& a, const char* b) { return Order(a, b) >= 0; }

std::ostream& operator<<(std::ostream& out, const CzelString& s)
{
    return out << static_cast<const char*>(s);
}

// Reads until extraction fails, not just one word. With the stream's default flags >> skips white
// space, so "ab cd" arrives as "abcd". The old text is replaced even when nothing was read.
std::istream& operator>>(std::istream& in, CzelString& s)
{
    unsigned long cap = s.VCapacity < 8 ? 8 : s.VCapacity;
    std::unique_ptr<char[]> block = NewBlock(cap);
    unsigned long used = 0;
    char c;
    while (in >> c) {
        // Keeps a byte free for the NUL: with capacity 8 and 7 bytes used, the block doubles
        // before the next byte is stored.
        if (cap - used < 2) {
            std::unique_ptr<char[]> grown = NewBlock(cap * 2);
            std::memcpy(grown.get(), block.get(), used);
            block = std::move(grown);
            cap *= 2;
        }
        block[used++] = c;
    }
    block[used] = '\0';
    // Measured afresh rather than taken from used, because a NUL byte read from the stream ends
    // the text there.
    unsigned long length = std::strlen(block.get());
    s.Adopt(std::move(block), cap, length);
    return in;
}

/*
 * Reads and writes the string lists packed into a message area: NUL-terminated strings one after
 * another, closed by an empty one. Because an empty string ends the list, the writers put
 * BLANK1_STRING_ASCII in place of an empty entry. Readers check each string against the end of the
 * area and return null with an error set when it runs over; writers stop before an entry that does
 * not fit and still close the list. An identity area is two such lists in a row, context names and
 * then name/value pairs, so the position returned for the first is where the second begins.
 */
#include "engine/model/CSubbuffer.h"

#include <cstring>
#include <vector>

#include "engine/model/CArm4ID.h"
#include "util/debug/CzelErrorManager.h"

namespace {

// Length of the string at pos, or -1 when no NUL lies before end.
long BoundedLength(const char* pos, const char* end) {
    // With "ab" and its NUL, 3 bytes of room give 2; with 2 bytes of room no NUL is found and the
    // result is -1.
    if (pos >= end) return -1;
    size_t room = static_cast<size_t>(end - pos);
    size_t n = strnlen(pos, room);
    return n == room ? -1 : static_cast<long>(n);
}

TArmName Unblanked(const char* text) {
    return std::strcmp(text, BLANK1_STRING_ASCII) == 0 ? TArmName("") : TArmName(text);
}

const char* Blanked(const TArmName& name) {
    return name.get_length() == 0 ? BLANK1_STRING_ASCII : name.get_name();
}

// Returns null so that a reader can record the error and leave in one statement.
char* Malformed(const char* label) {
    CzelErrorManager::SetError(VAKT_GENERIC_ERROR, label);
    return nullptr;
}

}  // namespace

// With allocate, *out receives a new array that the caller must delete[]; without it, *out must
// already point to *count entries. An empty list leaves *out untouched, and a malformed one
// changes neither *out nor *count.
char* CSubbuffer::extractSingleStrings(char* area, const char* end, long* count, TArmName** out,
                                       bool allocate) {
    static const char kLabel[] = "CSubbuffer::extractSingleStrings()";
    if (area == nullptr || end == nullptr || count == nullptr || out == nullptr)
        return Malformed(kLabel);
    long capacity = allocate ? kMaxEntries : (*count < 0 ? 0 : *count);
    // The bounds first, so that a malformed area writes nothing; then the
    // entries straight into place, without a list of their own.
    long n = 0;
    char* pos = area;
    // For the bytes a, NUL, b, NUL, NUL this counts 2 entries and stops at offset 4, so the caller
    // gets offset 5.
    while (pos < end && *pos != '\0' && n < kMaxEntries && n < capacity) {
        long len = BoundedLength(pos, end);
        if (len < 0) return Malformed(kLabel);
        pos += len + 1;
        ++n;
    }
    if (pos >= end) return Malformed(kLabel);
    *count = n;
    if (n > 0 && allocate) *out = new TArmName[static_cast<size_t>(n)];
    const char* entry = area;
    for (long i = 0; i < n; ++i) {
        (*out)[i].set_name(std::strcmp(entry, BLANK1_STRING_ASCII) == 0 ? "" : entry);
        // An unbounded strlen is enough here, as the first pass found a NUL before end for each of
        // these entries.
        entry += std::strlen(entry) + 1;
    }
    return pos + 1;
}

// Pairs are collected in vectors first, so a malformed area leaves *names and *values alone and
// *count at 0. On success with at least one pair, the caller owns both arrays.
char* CSubbuffer::extractNameValues(char* area, const char* end, long* count, TArmName** names,
                                    TArmName** values) {
    static const char kLabel[] = "CSubbuffer::extractNameValues()";
    if (area == nullptr || end == nullptr || count == nullptr || names == nullptr ||
        values == nullptr)
        return Malformed(kLabel);
    std::vector<TArmName> n, v;
    char* pos = area;
    *count = 0;
    for (;;) {
        if (pos >= end) return Malformed(kLabel);
        if (*pos == '\0' || static_cast<long>(n.size()) == kMaxEntries) break;
        long nameLen = BoundedLength(pos, end);
        if (nameLen < 0) return Malformed(kLabel);
        const char* name = pos;
        pos += nameLen + 1;
        long valueLen = BoundedLength(pos, end);
        if (valueLen < 0) return Malformed(kLabel);
        // Here pos is on the value's NUL, which serves as the list's end. Pairs read before it are
        // dropped too, since *count is still 0.
        if (valueLen == 0) return pos + 1;  // a name without a value: nothing read
        n.emplace_back(name);
        v.push_back(Unblanked(pos));
        pos += valueLen + 1;
    }
    ++pos;
    if (!n.empty()) {
        *count = static_cast<long>(n.size());
        *names = new TArmName[n.size()];
        *values = new TArmName[n.size()];
        for (size_t i = 0; i < n.size(); ++i) {
            (*names)[i] = n[i];
            (*values)[i] = v[i];
        }
    }
    return pos;
}

// Hands over arrays only when both lists could be read; the caller then owns them. If the first
// list fails, the outputs keep their former values; if the second fails, both counts are zeroed.
// An array pointer is written only when its count is above 0.
bool CSubbuffer::extractAppIdentityNameKeyValues(char* area, const char* end, long* identityCount,
                                                 TArmName** identityNames,
                                                 TArmName** identityValues, long* contextCount,
                                                 TArmName** contextNames) {
    if (area == nullptr || end == nullptr || identityCount == nullptr ||
        identityNames == nullptr || identityValues == nullptr || contextCount == nullptr ||
        contextNames == nullptr)
        return false;
    TArmName* context = nullptr;
    long nContext = 0;
    char* pos = extractSingleStrings(area, end, &nContext, &context, true);
    if (pos == nullptr) {
        CzelErrorManager::AddFunction("CSubbuffer::extractAppIdentityNameKeyValues()");
        return false;
    }
    TArmName* names = nullptr;
    TArmName* values = nullptr;
    long nPairs = 0;
    if (extractNameValues(pos, end, &nPairs, &names, &values) == nullptr) {
        // The context names are still held locally at this point, so they must be freed here;
        // deleting null is fine when the list was empty.
        delete[] context;
        *contextCount = 0;
        *identityCount = 0;
        CzelErrorManager::AddFunction("CSubbuffer::extractAppIdentityNameKeyValues()");
        return false;
    }
    *contextCount = nContext;
    if (nContext > 0) *contextNames = context;
    *identityCount = nPairs;
    if (nPairs > 0) {
        *identityNames = names;
        *identityValues = values;
    }
    return true;
}

char* CSubbuffer::writeSingleStrings(char* pos, char* end, const TArmName* entries, long count) {
    if (pos >= end) return pos;
    for (long i = 0; entries != nullptr && i < count; ++i) {
        const char* text = Blanked(entries[i]);
        size_t len = std::strlen(text);
        // Room for the text, its NUL and the list's closing NUL: "abc" needs 5 bytes. This keeps
        // one byte free for the terminator after the loop.
        if (static_cast<size_t>(end - pos) < len + 2) break;
        std::memcpy(pos, text, len + 1);
        pos += len + 1;
    }
    *pos++ = '\0';
    return pos;
}

char* CSubbuffer::writeNameValues(char* pos, char* end, const TArmName* names,
                                  const TArmName* values, long count) {
    if (pos >= end) return pos;
    for (long i = 0; names != nullptr && values != nullptr && i < count; ++i) {
        const char* name = Blanked(names[i]);
        const char* value = Blanked(values[i]);
        size_t nl = std::strlen(name), vl = std::strlen(value);
        // Two NULs plus the terminator: "id" with "7" needs 2 + 1 + 3 = 6 bytes. The check covers
        // both strings, so a name is never written without its value.
        if (static_cast<size_t>(end - pos) < nl + vl + 3) break;
        std::memcpy(pos, name, nl + 1);
        pos += nl + 1;
        std::memcpy(pos, value, vl + 1);
        pos += vl + 1;
    }
    *pos++ = '\0';
    return pos;
}

char* CSubbuffer::writeIdentityArea(char* pos, char* end, const TArmName* contextNames,
                                    long contextCount, const TArmName* identityNames,
                                    const TArmName* identityValues, long identityCount) {
    // Two empty lists take one terminator each, so 2 bytes is the smallest area that can be
    // written; below that nothing is.
    if (end - pos < 2) return pos;
    // The context list keeps one byte for the pair list's terminator.
    pos = writeSingleStrings(pos, end - 1, contextNames, contextCount);
    return writeNameValues(pos, end, identityNames, identityValues, identityCount);
}

// Cuts the text to size - 1 bytes and always ends it: "abcdef" in a field of 4 becomes "abc". Null
// text gives an empty string, and bytes after the NUL keep their old content.
void CSubbuffer::copyField(char* field, size_t size, const char* text) {
    // With size 0, size - 1 would wrap to a huge length.
    if (size == 0) return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n > 0) std::memcpy(field, text, n);
    field[n] = '\0';
}

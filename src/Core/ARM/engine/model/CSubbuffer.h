// Readers and writers of the packed string areas of the ARM 4.0 requests:
// lists of NUL-terminated strings ended by an empty string, an empty entry
// written as BLANK1_STRING_ASCII. Every reader is bounded by the end of its
// area: a string without its NUL, or a list that does not end inside the
// area, is refused (null or false, VAKT_GENERIC_ERROR on the error stack).
#ifndef CSUBBUFFER_H
#define CSUBBUFFER_H

#include <cstddef>

#include "engine/model/TArmName.h"

class CSubbuffer {
public:
    static constexpr int kMaxEntries = 20;

    // With allocate false, *count is the capacity of *out on entry. Returns
    // the position after the list's terminator (inside the list when reading
    // stopped at 20 entries or at the capacity), or null for a malformed area.
    static char* extractSingleStrings(char* area, const char* end, long* count, TArmName** out,
                                      bool allocate);
    // Name/value pairs; an empty value ends reading with *count 0 and no
    // arrays. Null for a malformed area.
    static char* extractNameValues(char* area, const char* end, long* count, TArmName** names,
                                   TArmName** values);
    // Context names, then identity pairs. False for a null argument or a
    // malformed area (then nothing is left allocated and the counts are 0).
    static bool extractAppIdentityNameKeyValues(char* area, const char* end, long* identityCount,
                                                TArmName** identityNames,
                                                TArmName** identityValues, long* contextCount,
                                                TArmName** contextNames);

    // Writers: entries that do not fit before `end` (with the list's
    // terminator) are left out. Return the position after the terminator.
    static char* writeSingleStrings(char* pos, char* end, const TArmName* entries, long count);
    static char* writeNameValues(char* pos, char* end, const TArmName* names,
                                 const TArmName* values, long count);
    static char* writeIdentityArea(char* pos, char* end, const TArmName* contextNames,
                                   long contextCount, const TArmName* identityNames,
                                   const TArmName* identityValues, long identityCount);
    // Copies a text into a fixed field, cut to the field's size less one.
    static void copyField(char* field, size_t size, const char* text);
};

#endif

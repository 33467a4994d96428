// The configuration-file library: sectioned "key=value" text files read and
// edited under a lockf lock shared with other processes. Sections and keys
// compare without regard to case; values come back folded to lower case.
// An edited file is written whole to "vakt_temp.cfg" beside it, flushed and
// renamed over it, so a crash leaves the old or the new file.
#ifndef CFG_FILE_H
#define CFG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

enum : int {
    CFG_OK = 0,
    CFG_EDIT_FAILED = -1,
    CFG_BAD_PARAMETER = -2,
    CFG_BUFFER_TOO_SMALL = -5,
    CFG_OPEN_FAILED = -100,
    CFG_LOCK_FAILED = -101,
    CFG_SECTION_NOT_FOUND = -201,
    CFG_KEY_NOT_FOUND = -202,
    CFG_NOT_A_NUMBER = -300,
    CFG_NUMBER_AT_LIMIT = -301,
    CFG_NOT_A_BOOLEAN = -320,
};

constexpr int CFG_MAX_PROPERTIES = 64;

struct CFG_Property {
    char key[257];
    char value[257];
};

struct CFG_Section {
    int32_t count;
    CFG_Property properties[CFG_MAX_PROPERTIES];
};

// Copies the key's value (folded) into value, which is cleared first.
int CFG_GetValue(const char* file, const char* section, const char* key, char* value, int size);
// -301 for a number at the limits of a long.
int CFG_GetLongValue(const char* file, const char* section, const char* key, long* value);
// -320 unless the value is "true" or "false".
int CFG_GetBoolValue(const char* file, const char* section, const char* key, int* value);
// Writes key=value into the section: rewrites the key's first line when
// the value differs (case aside), adds it at the section's end, or adds
// the section at the file's end. -1 when the file could not be rewritten.
int CFG_SetValue(const char* file, const char* section, const char* key, const char* value);
// Each setting whose key its section lacks is added as CFG_SetValue adds
// it, all in one rewrite of the file (none when nothing lacks); keys there
// stay as they stand.
struct CFG_Setting {
    std::string section, key, value;
};
int CFG_SetMissingValues(const char* file, const std::vector<CFG_Setting>& settings);
int CFG_SetLongValue(const char* file, const char* section, const char* key, long value);
// value 0 or 1, else -320.
int CFG_SetBoolValue(const char* file, const char* section, const char* key, int value);
// value holds the default on entry; a missing section or key gets it
// written and handed back (-1 when that write fails).
int CFG_GetSetValue(const char* file, const char* section, const char* key, char* value, int size);
// -300 for a stored value that is no number, -301 at the limits.
int CFG_GetSetLongValue(const char* file, const char* section, const char* key, long* value);
int CFG_GetSetBoolValue(const char* file, const char* section, const char* key, int* value);
// Removes the key's first line in the section.
int CFG_DeleteValue(const char* file, const char* section, const char* key);
// Every property of the section in file order; -5 after 64 of them.
int CFG_LoadSection(const char* file, const char* section, CFG_Section* out);

// What a file holds, for a start-up check of a damaged file.
struct CFG_FileCheck {
    long bytes;
    bool utf8;  // and no NUL byte
    int titles;
    int properties;
    int others;  // lines that are neither, blank ones aside
};
int CFG_CheckFile(const char* file, CFG_FileCheck* out);

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUTF8Text(const std::string& text);

#endif

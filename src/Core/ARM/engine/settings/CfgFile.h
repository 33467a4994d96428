// The configuration-file library: sectioned "key=value" text files read and
// edited under a lockf lock shared with other processes. Sections and keys
// compare without regard to case; values come back folded to lower case.
// An edited file is written whole to "vakt_temp.cfg" beside it, flushed and
// renamed over it, so a crash leaves the old or the new file.
#ifndef CFG_FILE_H
#define CFG_FILE_H

enum : int {
    CFG_OK = 0,
    CFG_EDIT_FAILED = -1,
    CFG_BAD_PARAMETER = -2,
    CFG_BUFFER_TOO_SMALL = -5,
    CFG_OPEN_FAILED = -100,
    CFG_LOCK_FAILED = -101,
    CFG_SECTION_NOT_FOUND = -201,
    CFG_KEY_NOT_FOUND = -202,
};

// Copies the key's value (folded) into value, which is cleared first.
int CFG_GetValue(const char* file, const char* section, const char* key, char* value, int size);
// Writes key=value into the section: rewrites the key's first line when
// the value differs (case aside), adds it at the section's end, or adds
// the section at the file's end.
int CFG_SetValue(const char* file, const char* section, const char* key, const char* value);

// value holds the default on entry; a missing section or key gets it
// written and handed back.
int CFG_GetSetValue(const char* file, const char* section, const char* key, char* value, int size);

#endif

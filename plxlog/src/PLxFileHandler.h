// File handler (class plx_filehandler): a size-limited log file with
// numbered backups. The multi-process file handler shares its variables.
#ifndef PLXFILEHANDLER_H
#define PLXFILEHANDLER_H

#include <cstdint>
#include <sys/types.h>

#include "plxlog/src/PLxTypes.h"

extern "C" {

struct vix_cs;

struct PLxFileHandlerVars {
    int32_t file;            // descriptor, -1 when closed
    PLxBool open;
    uint64_t currentSize;
    int32_t maxFileSize;     // bytes
    int32_t maxFiles;        // the active file plus backups
    char* fullFileName;
    char* directory;
    char* baseName;
    char* extension;         // may be null
    int32_t fileNumber;      // digits that end the configured base name
    char* fileNumberText;    // those digits as written (the active name keeps them)
    struct vix_cs* codeSet;  // null writes UTF-8
    mode_t filePermission;
    mode_t dirPermission;
    PLxBool appending;
    PLxBool semInitialised;  // multi-process handler
    int32_t semKey;
    int32_t semId;
    PLxBool logInternalErrs;
    PLxBool busy;            // a record is being written: re-entry is dropped
};

void* PLxFileHandlerFAllocVars(void);
void PLxFileHandlerFFreeVars(void* vars);
void PLxFileHandlerFCfgChange(PLxObject* handler, const char* key);
void PLxFileHandlerFProcess(PLxObject* handler, PLxEvent* event);
void PLxFileHandlerFOpen(PLxObject* handler);
void PLxFileHandlerFClose(PLxObject* handler);

// Splits a fileName value into the variables' parts.
void plxFHGetFileNameParts(const char* text, PLxFileHandlerVars* vars);
// Builds dir/base[number][.ext] into *out (freeing what it held).
void plxSetFileNameParts(char** out, const char* directory, const char* base, int32_t number,
                         const char* extension);
// Name of backup slot 1..maxFiles-1 (a new text); slots skip the active
// file's own name so a numbered active file is never a backup.
char* plxFileHandlerBackupName(const PLxFileHandlerVars* vars, int32_t slot);
// Removes the oldest backup and moves each other one up a slot.
void plxFileHandlerShiftBackups(PLxFileHandlerVars* vars);
// Moves the active file to backup 1 and shifts the older backups.
void plxFileHandlerDoRollover(PLxFileHandlerVars* vars);
PLxBool plxGetNativePath(const char* path, char buffer[256]);
// Pieces the multi-process handler shares: the directory of the active
// file (message 32 on failure), a file's mode (message 75), and a whole
// write (-1 after a reported failure).
void plxFileHandlerMakeDirectory(PLxFileHandlerVars* vars);
void plxFileHandlerSetPermission(PLxFileHandlerVars* vars, const char* name);
int64_t plxFileHandlerWriteAll(PLxFileHandlerVars* vars, const char* text, size_t length);
// Parse a "%4o" permission text into the file or directory permission.
void plxFileHandlerCfgPerms(PLxObject* handler, const char* text);
void plxFileHandlerCfgDirPerms(PLxObject* handler, const char* text);

}  // extern "C"

#endif

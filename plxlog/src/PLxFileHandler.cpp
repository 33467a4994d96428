// File handler: a size-limited log file with numbered backups.
#include "plxlog/src/PLxFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plxlog/src/util/CxFile.h"
#include "plxlog/src/util/CxFilePath.h"
#include "plxlog/src/util/CxProcess.h"
#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxParm.h"
#include "util/nls/vix.h"

namespace {

// Writes formatted log records to one file; once that file has reached its size limit, it becomes
// backup 1 and the older backups move up a slot. A record first passes through the open step,
// which checks that the open file is still the one under the configured name, rolls over when it
// is full and reopens it where needed. Then the record is formatted, converted to the file's code
// set and written. Changes to names, limits, modes or encoding close the file first, so the next
// record reopens it under the new settings.
constexpr int32_t kDefaultMaxFileSize = 1048576;
// Applies when a size property changes but yields no number; 1048576 is just the value a new
// handler starts with.
constexpr int32_t kFallbackMaxFileSize = 1024;
constexpr int32_t kDefaultMaxFiles = 3;
// Octal: the owner may read, write and execute, group and others may read.
constexpr mode_t kDefaultFilePerm = 0744;
// Octal: owner and group have full access, others may pass through the directory but not list it.
constexpr mode_t kDefaultDirPerm = 0771;
constexpr int32_t kDefaultSemKey = 31821;
// One less than the 256-byte path buffers, which leaves room for the terminator.
constexpr size_t kMaxNameLength = 255;
// The POSIX value of ENOENT, compared with a status's errnum.
constexpr int32_t kNoSuchFile = 2;

// Null for a null handler as well as for one without variables, so callers need a single check.
PLxFileHandlerVars* fileVars(PLxObject* handler) {
    return handler ? static_cast<PLxFileHandlerVars*>(handler->vars) : nullptr;
}

// Adds a slash just where one is lacking: "/var" and "a.log" give "/var/a.log", "/" gives
// "/a.log". A null or empty directory leaves the name relative.
std::string joinDir(const char* directory, const std::string& file) {
    std::string out;
    if (directory && *directory) {
        out = directory;
        if (out.back() != '/') out += '/';
    }
    return out + file;
}

// dir/base<digits>.ext with the digits exactly as configured.
void buildFullName(PLxFileHandlerVars* vars) {
    std::free(vars->fullFileName);
    vars->fullFileName = nullptr;
    // Without a base name the full name stays null, and the open step then returns without opening
    // a file.
    if (!vars->baseName) return;
    std::string file = vars->baseName;
    // Uses the text and not fileNumber, which has lost leading zeros: "app007.log" would otherwise
    // turn into "app7.log".
    if (vars->fileNumberText) file += vars->fileNumberText;
    if (vars->extension) file += std::string(".") + vars->extension;
    vars->fullFileName = strdup(joinDir(vars->directory, file).c_str());
}

// Nulls what it frees, so it can run again on the same variables. It leaves fullFileName alone; a
// caller that sets new parts has to rebuild that name.
void clearNameParts(PLxFileHandlerVars* vars) {
    for (char** field : {&vars->directory, &vars->baseName, &vars->extension,
                         &vars->fileNumberText}) {
        std::free(*field);
        *field = nullptr;
    }
    vars->fileNumber = 0;
}

// For renames and removals where the source may not exist, such as a backup slot that was not
// filled yet.
void reportUnlessMissing(CxStatus status) {
    if (!CxStatusIsOk(status) && status.errnum != kNoSuchFile) PLxReportPlatformErr(status);
}

void reportFailure(CxStatus status) {
    if (!CxStatusIsOk(status)) PLxReportPlatformErr(status);
}

// Converts the text to the handler's code set in place when one is set;
// on a failed conversion the UTF-8 text stays.
void toFileCodeSet(PLxFileHandlerVars* vars, CxStringBuff* buff) {
    if (vars->codeSet) CxStringBuffChangeFromUTF8(vars->codeSet, buff);
}

}  // namespace

int64_t plxFileHandlerWriteAll(PLxFileHandlerVars* vars, const char* text, size_t length) {
    size_t done = 0;
    // A write may take part of the text. With 100 bytes and 60 written, the next round passes text
    // + 60 and length 40. On a failure the result is -1, although earlier rounds may have left
    // bytes in the file.
    while (done < length) {
        size_t written = 0;
        CxStatus st = CxFileWrite(vars->file, text + done, length - done, &written);
        if (!CxStatusIsOk(st)) {
            PLxReportPlatformErr(st);
            return -1;
        }
        // A successful write of 0 bytes would make this loop run forever, so it counts as an I/O
        // error.
        if (written == 0) {
            PLxReportPlatformErr(cxStatusPosix(EIO));
            return -1;
        }
        done += written;
    }
    return static_cast<int64_t>(done);
}

namespace {

int64_t writeAll(PLxFileHandlerVars* vars, const char* text, size_t length) {
    return plxFileHandlerWriteAll(vars, text, length);
}

// Writes an owned formatter text (header or trailer) in the file code set.
int64_t writeOwned(PLxFileHandlerVars* vars, char* text) {
    if (!text) return 0;
    CxStringBuff buff{};
    CxStringBuffAppendStr(&buff, text);
    // The text is released here, before the write, so from now on the bytes must come from the
    // buffer.
    std::free(text);
    toFileCodeSet(vars, &buff);
    // Counts bytes after conversion, which is what the file grows by; the count of the UTF-8 text
    // could differ.
    int64_t n = buff.text ? writeAll(vars, buff.text, buff.length) : 0;
    CxStringBuffDiscard(&buff);
    return n;
}

bool sizeReached(const PLxFileHandlerVars* vars, uint64_t size) {
    // With maxFiles at 1 or less there is no backup slot to move the file to, so the size limit
    // does not apply. A negative limit switches it off too.
    if (vars->maxFiles <= 1 || vars->maxFileSize < 0) return false;
    // Reaching the limit exactly is enough: 1048576 bytes against a limit of 1048576 is full. The
    // test runs before a record is written, so the record that crosses the limit still goes to the
    // old file whole.
    return size >= static_cast<uint64_t>(vars->maxFileSize);
}

// The open file is still the one under the configured name; its size
// then comes from the same look at the handle.
bool stillOurFile(const PLxFileHandlerVars* vars, uint64_t* size, bool* sizeKnown) {
    struct stat byName {};
    struct stat byHandle {};
    *sizeKnown = false;
    // The name may be gone or lead elsewhere after another process has renamed the file. The open
    // descriptor would keep writing to the renamed file, so the caller must reopen.
    if (stat(vars->fullFileName, &byName) != 0 || !S_ISREG(byName.st_mode)) return false;
    if (fstat(vars->file, &byHandle) != 0) return true;  // cannot tell: keep writing
    *size = static_cast<uint64_t>(byHandle.st_size);
    *sizeKnown = true;
    // Inode numbers are unique only within one device, so both values have to match.
    return byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

int openFlags(const PLxFileHandlerVars* vars) {
    // O_APPEND makes the system place each write at the current end, even if another process has
    // extended the file. Without appending, the content is dropped at every open.
    return O_RDWR | O_CREAT | (vars->appending ? O_APPEND : O_TRUNC);
}

void logInternal(PLxFileHandlerVars* vars, int32_t level, uint32_t key, const char* text,
                 const char* s1, const char* s2) {
    if (!vars->logInternalErrs) return;
    // The number of type and value pairs has to fit the placeholders in the text; the 0 closes the
    // list.
    if (s2)
        plxIntlLogVA(level, key, text, PLX_PARM_STRING, s1, PLX_PARM_STRING, s2, 0);
    else
        plxIntlLogVA(level, key, text, PLX_PARM_STRING, s1, 0);
}

}  // namespace

void plxFileHandlerMakeDirectory(PLxFileHandlerVars* vars) {
    CxFilePath path{};
    // The checks stop at the first failure. Nothing is returned, so openFresh goes on, and its own
    // file open decides whether the handler becomes usable.
    bool ok = vars->directory && CxInitFilePath(&path, vars->directory) &&
              CxFilePathMkdirs(&path, vars->dirPermission) == 0;
    if (!ok)
        logInternal(vars, PLX_LEVEL_ERROR, 32,
                    "PLXFH0032E Property '%1$s' must be a valid file path for this platform, but "
                    "value '%2$s' was given.",
                    "fileName", vars->directory ? vars->directory : "NULL");
}

void plxFileHandlerSetPermission(PLxFileHandlerVars* vars, const char* name) {
    if (chmod(name, vars->filePermission) == 0 || !vars->logInternalErrs) return;
    // Saved at once, because the logging call below may change errno.
    int err = errno;
    plxIntlLogVA(PLX_LEVEL_WARN, 75,
                 "PLXMP0075W Could not set file %1s to permission mode %2o. The system error code "
                 "is %3d.",
                 PLX_PARM_STRING, name, PLX_PARM_INT,
                 static_cast<int32_t>(vars->filePermission), PLX_PARM_INT, err, 0);
}

namespace {

void makeDirectory(PLxFileHandlerVars* vars) { plxFileHandlerMakeDirectory(vars); }

void applyPermission(PLxFileHandlerVars* vars) { plxFileHandlerSetPermission(vars, vars->fullFileName); }

// Property changes close through the class, so a handler that shares these
// operations closes its own way.
void closeHandler(PLxObject* handler) {
    PLxObjClass* cls = handler->objClass;
    if (cls && cls->close)
        cls->close(handler);
    else
        PLxFileHandlerFClose(handler);
}

// Steps 3 to 8 of opening: directory, file, early roll-over, mode, header.
void openFresh(PLxObject* handler, PLxFileHandlerVars* vars) {
    makeDirectory(vars);
    CxStatus st = CxFileOpen(&vars->file, vars->fullFileName, openFlags(vars));
    if (CxStatusIsOk(st)) {
        uint64_t size = 0;
        CxStatus sizeSt = CxFileGetSize(vars->file, &size);
        // A file left over from earlier can already be full when it is opened for appending, so it
        // is rolled over before the first record goes in.
        if (CxStatusIsOk(sizeSt) && sizeReached(vars, size)) {
            // Closing returns at once while open is 0, which would skip the trailer and leave the
            // descriptor open, so the flag is set first.
            vars->open = 1;
            PLxFileHandlerFClose(handler);
            plxFileHandlerDoRollover(vars);
            vars->currentSize = 0;
            // The rollover has moved the full file to backup 1, so O_CREAT starts a new one under
            // the same name.
            st = CxFileOpen(&vars->file, vars->fullFileName, openFlags(vars));
        } else if (CxStatusIsOk(sizeSt)) {
            vars->currentSize = size;
        }
    }
    // Looks at the result of the last open, whether or not a rollover came before it. The handler
    // is left closed, and the next record tries again.
    if (!CxStatusIsOk(st) || vars->file < 0) {
        vars->file = -1;
        vars->open = 0;
        PLxReportPlatformErr(CxStatusIsOk(st) ? cxStatusPosix(EBADF) : st);
        return;
    }
    applyPermission(vars);
    // Runs at each fresh open, so a file that is reopened for appending gets a further header. The
    // write needs just the descriptor, so open can still be 0 here.
    int64_t header = writeOwned(vars, plxIntlHandlerGetFmtHeader(handler));
    // Skips the -1 of a failed write, which as an unsigned number would ruin the size.
    if (header > 0) vars->currentSize += static_cast<uint64_t>(header);
    vars->open = 1;
}

// Reads a 32-bit property: the value, or the fallback when it is missing
// or not a number.
int32_t intProp(PLxObject* handler, const char* key, int32_t fallback) {
    PLxBool found = 0;
    int32_t value = plxIntlGetObjPropInt(handler, key, &found);
    return found ? value : fallback;
}

PLxBool boolProp(PLxObject* handler, const char* key, PLxBool fallback) {
    PLxBool found = 0;
    PLxBool value = plxIntlGetObjPropBool(handler, key, &found);
    return found ? value : fallback;
}

// Parses a permission text ("%4o") into the field; a bad text keeps the
// old permission and is reported.
void parsePermission(PLxObject* handler, const char* text, mode_t* field) {
    PLxFileHandlerVars* vars = fileVars(handler);
    unsigned int mode = 0;
    // Reads at most four octal digits: "0644" and "644" both give 420 decimal, while "98" fails
    // because 9 is not an octal digit.
    if (text && std::sscanf(text, "%4o", &mode) == 1) {
        *field = static_cast<mode_t>(mode);
    } else if (vars->logInternalErrs) {
        plxIntlLogVA(PLX_LEVEL_WARN, 74,
                     "PLXMP0074W The value %1s is not a valid file permission mask for file "
                     "handler %2s. Please specify a four-digit octal value (with a leading zero).",
                     PLX_PARM_STRING, text ? text : "", PLX_PARM_STRING, handler->name, 0);
    }
}

// A permission property that exists closes the file and is parsed.
void configurePermission(PLxObject* handler, const char* key,
                         void (*parse)(PLxObject*, const char*)) {
    PLxBool found = 0;
    char* text = plxIntlGetObjProp(handler, key, &found);
    // A property that does not exist leaves both the old mode and the open file as they are.
    if (found) {
        closeHandler(handler);
        parse(handler, text);
    }
    std::free(text);
}

void configureCodeSet(PLxObject* handler, PLxFileHandlerVars* vars) {
    char* name = plxIntlGetObjProp(handler, "fileEncoding", nullptr);
    // Must come before the code set changes: closing writes the trailer, which has to be in the
    // same encoding as the rest of the file.
    closeHandler(handler);
    if (vars->codeSet) vix_cs_free(vars->codeSet);
    // Null stands for UTF-8, so a missing property or a name that cannot be loaded ends up there.
    vars->codeSet = nullptr;
    if (name) {
        vars->codeSet = vix_cs_new(name);
        if (!vars->codeSet)
            logInternal(vars, PLX_LEVEL_WARN, 36,
                        "PLXFH0036W Could not load codeset %s. Logged text will be stored in "
                        "UTF-8 encoding instead.",
                        name, nullptr);
    }
    std::free(name);
}

}  // namespace

// ---- names -----------------------------------------------------------------

PLxBool plxGetNativePath(const char* path, char buffer[256]) {
    if (!path || !buffer) return 0;
    size_t len = std::strlen(path);
    // Too long a path is refused and not cut, since a cut path would name another file.
    if (len > kMaxNameLength) return 0;
    // Runs up to and including len to copy the terminator; with 255 characters that fills
    // buffer[255], the last byte.
    for (size_t i = 0; i <= len; ++i) buffer[i] = path[i] == '\\' ? '/' : path[i];
    return 1;
}

void plxSetFileNameParts(char** out, const char* directory, const char* base, int32_t number,
                         const char* extension) {
    if (!out || !base) return;
    std::string file = base;
    // 0 means no number. Base "app", number 3 and extension "log" give "app3.log" in the
    // directory.
    if (number != 0) file += std::to_string(number);
    if (extension) file += std::string(".") + extension;
    // So *out has to be null or a heap text before the call; an uninitialised pointer would be
    // freed here.
    std::free(*out);
    *out = strdup(joinDir(directory, file).c_str());
}

// Cuts the text from the right: extension, then trailing digits, then base name, then directory.
// "/var/log/app007.log" gives extension "log", number text "007", number 7, base "app" and
// directory "/var/log".
void plxFHGetFileNameParts(const char* text, PLxFileHandlerVars* vars) {
    if (!vars) return;
    // The old parts go first, so a rejected value leaves no base name instead of a mix of old and
    // new parts.
    clearNameParts(vars);
    if (!text) {
        if (vars->logInternalErrs)
            plxIntlLogVA(PLX_LEVEL_ERROR, 30,
                         "PLXBC0030E A value must be specified for the property '%s' .",
                         PLX_PARM_STRING, "fileName", 0);
        return;
    }
    char buffer[kMaxNameLength + 1];
    if (std::strlen(text) > kMaxNameLength || !plxGetNativePath(text, buffer)) {
        if (vars->logInternalErrs)
            plxIntlLogVA(PLX_LEVEL_ERROR, 31,
                         "PLXBC0031E Property '%1$s' must be %2$d characters or less.",
                         PLX_PARM_STRING, "fileName", PLX_PARM_INT,
                         static_cast<int32_t>(kMaxNameLength), 0);
        return;
    }
    // Extension and number come from the last path component only, so dots
    // in directory names stay where they are.
    char* slash = std::strrchr(buffer, '/');
    char* component = slash ? slash + 1 : buffer;
    char* dot = std::strrchr(component, '.');
    if (dot) {
        // A name that ends in a dot gets an empty extension, not a null one, so rebuilding the
        // name keeps the dot.
        vars->extension = strdup(dot + 1);
        *dot = '\0';
    }
    // The extension is already cut off, so the digits of "app7.log" now stand at the end of the
    // component.
    size_t len = std::strlen(component);
    size_t digits = 0;
    while (digits < len && component[len - 1 - digits] >= '0' && component[len - 1 - digits] <= '9')
        ++digits;
    // A component made only of digits keeps them as its base name.
    if (digits > 0 && digits < len) {
        char* start = component + len - digits;
        vars->fileNumberText = strdup(start);
        // strtoll sets errno on overflow but does not reset it on success, so an old value would
        // look like a failure.
        errno = 0;
        long long number = std::strtoll(start, nullptr, 10);
        // A number above 2147483647 becomes 0, which means no number to the backup code. The text
        // keeps the digits, so the active file's name is still right.
        vars->fileNumber = (errno == 0 && number <= INT32_MAX) ? static_cast<int32_t>(number) : 0;
        *start = '\0';
    }
    vars->baseName = strdup(component);
    // For "/app.log", cutting at the slash would leave an empty directory, and the name would
    // become relative.
    if (slash == buffer) {
        vars->directory = strdup("/");
    } else if (slash) {
        *slash = '\0';
        vars->directory = strdup(buffer);
    } else {
        // A bare file name is tied to the working directory of this moment, so a later change of
        // directory does not move the log.
        char cwd[kMaxNameLength + 1];
        CxStatus st = CxProcessGetCwd(cwd, sizeof cwd);
        if (CxStatusIsOk(st))
            vars->directory = strdup(cwd);
        else
            PLxReportPlatformErr(st);
    }
}

namespace {

// The number whose backup name is the active file's own name, 0 when none.
int32_t activeBackupNumber(const PLxFileHandlerVars* vars) {
    // Compares names and not just numbers: "app3.log" equals its rebuilt name and gives 3, but
    // "app03.log" is rebuilt as "app3.log", so it cannot clash with backup 3 and gives 0.
    if (vars->fileNumber < 1 || !vars->fullFileName) return 0;
    char* name = nullptr;
    plxSetFileNameParts(&name, vars->directory, vars->baseName, vars->fileNumber, vars->extension);
    bool same = name && std::strcmp(name, vars->fullFileName) == 0;
    std::free(name);
    return same ? vars->fileNumber : 0;
}

// The number in a backup's name: slots past the active file's number move up one.
int64_t slotNumber(int32_t slot, int32_t active) { return slot + (active > 0 && slot >= active ? 1 : 0); }

// The backup slot of a directory entry named base<number>[.extension], 0 for another name.
int32_t entrySlot(const PLxFileHandlerVars* vars, const char* entry, int32_t active) {
    std::string name = entry;
    std::string base = vars->baseName;
    std::string tail = vars->extension ? std::string(".") + vars->extension : std::string();
    // The size test requires at least one character between base and tail, so the two cannot
    // overlap and digits[0] below exists.
    if (name.size() <= base.size() + tail.size() || name.compare(0, base.size(), base) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    std::string digits = name.substr(base.size(), name.size() - base.size() - tail.size());
    // Backup names are written without leading zeros, so "app01.log" is not one of them. Ten
    // digits are enough for 2147483647 and keep stoll within its range.
    if (digits.size() > 10 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int64_t number = std::stoll(digits);
    if (number > INT32_MAX || number == active) return 0;
    // Undoes the shift of slotNumber: with active number 2, "app1.log" is slot 1 and "app3.log" is
    // slot 2.
    return static_cast<int32_t>(number - (active > 0 && number > active ? 1 : 0));
}

// Travels through the directory walk as the untyped context pointer and collects the slots found.
struct BackupScan {
    const PLxFileHandlerVars* vars;
    int32_t active;
    std::vector<int32_t> slots;
};

void noteBackup(const char* entry, void* context) {
    auto* scan = static_cast<BackupScan*>(context);
    int32_t slot = entrySlot(scan->vars, entry, scan->active);
    // Drops names that are no backup (slot 0) and slots beyond the configured count, so files from
    // a time with a larger maxFiles stay untouched.
    if (slot >= 1 && slot < scan->vars->maxFiles) scan->slots.push_back(slot);
}

}  // namespace

char* plxFileHandlerBackupName(const PLxFileHandlerVars* vars, int32_t slot) {
    if (!vars || !vars->baseName || slot < 1) return nullptr;
    // With active file "app2.log", slots 1, 2 and 3 are named app1, app3 and app4, so shifting
    // cannot overwrite the active file.
    int64_t number = slotNumber(slot, activeBackupNumber(vars));
    if (number > INT32_MAX) return nullptr;
    char* name = nullptr;
    plxSetFileNameParts(&name, vars->directory, vars->baseName, static_cast<int32_t>(number), vars->extension);
    return name;
}

void plxFileHandlerShiftBackups(PLxFileHandlerVars* vars) {
    if (!vars || !vars->baseName || vars->maxFiles < 2) return;
    // The active file counts towards maxFiles: a value of 3 leaves backup slots 1 and 2.
    int32_t last = vars->maxFiles - 1;
    BackupScan scan{vars, activeBackupNumber(vars), {}};
    // One look at the directory instead of a try for every slot: rollover
    // runs under the lock that every writer shares.
    if (!CxFilePathForEachName(vars->directory, noteBackup, &scan)) {
        // A failed walk may have noted some slots already. The list is rebuilt with all of them,
        // and the ones without a file fail quietly as missing.
        scan.slots.clear();
        for (int32_t slot = 1; slot <= last; ++slot) scan.slots.push_back(slot);
    }
    // The highest slot goes first so that its target is already free; in rising order, moving 1 to
    // 2 would overwrite backup 2 before it had moved.
    std::sort(scan.slots.begin(), scan.slots.end(), std::greater<int32_t>());
    for (int32_t slot : scan.slots) {
        char* from = plxFileHandlerBackupName(vars, slot);
        if (slot == last) {
            if (from) reportUnlessMissing(CxFileNameRemove(from));
        } else {
            char* to = plxFileHandlerBackupName(vars, slot + 1);
            if (from && to) reportUnlessMissing(CxFileNameRename(from, to));
            std::free(to);
        }
        std::free(from);
    }
}

void plxFileHandlerDoRollover(PLxFileHandlerVars* vars) {
    if (!vars || !vars->fullFileName || vars->maxFiles < 2) return;
    // Has to run before the rename below, which would otherwise replace the newest backup. With
    // maxFiles 3, app2.log is removed, app1.log becomes app2.log, and app.log then becomes
    // app1.log.
    plxFileHandlerShiftBackups(vars);
    char* first = plxFileHandlerBackupName(vars, 1);
    if (first) reportUnlessMissing(CxFileNameRename(vars->fullFileName, first));
    std::free(first);
}

// ---- class operations ------------------------------------------------------

void* PLxFileHandlerFAllocVars(void) {
    // The zeroed memory matters: the name functions called below free the old pointers, which must
    // be null the first time.
    auto* vars = static_cast<PLxFileHandlerVars*>(std::calloc(1, sizeof(PLxFileHandlerVars)));
    if (!vars) return nullptr;
    // 0 is a valid descriptor, so the closed state has to be set explicitly.
    vars->file = -1;
    vars->maxFileSize = kDefaultMaxFileSize;
    vars->maxFiles = kDefaultMaxFiles;
    vars->filePermission = kDefaultFilePerm;
    vars->dirPermission = kDefaultDirPerm;
    vars->appending = 1;
    vars->semKey = kDefaultSemKey;
    vars->semId = -1;
    // Set before the name is parsed, since the parser looks at it to decide whether to report
    // errors.
    vars->logInternalErrs = 1;
    plxFHGetFileNameParts("default.log", vars);
    buildFullName(vars);
    return vars;
}

void PLxFileHandlerFFreeVars(void* p) {
    auto* vars = static_cast<PLxFileHandlerVars*>(p);
    if (!vars) return;
    // Closes without a trailer: that text comes from the handler's formatter, and just the
    // variables are at hand here.
    if (vars->open) reportFailure(CxFileClose(&vars->file));
    clearNameParts(vars);
    std::free(vars->fullFileName);
    if (vars->codeSet) vix_cs_free(vars->codeSet);
    std::free(vars);
}

void PLxFileHandlerFClose(PLxObject* handler) {
    PLxFileHandlerVars* vars = fileVars(handler);
    // A second close does nothing, so property changes can close without checking the state.
    if (!vars || !vars->open) return;
    // The trailer needs the descriptor, so it is written before the file is closed.
    writeOwned(vars, plxIntlHandlerGetFmtTrailer(handler));
    reportFailure(CxFileClose(&vars->file));
    // Reset even after a reported close failure, so the same descriptor number is not closed
    // twice.
    vars->file = -1;
    vars->open = 0;
}

void PLxFileHandlerFOpen(PLxObject* handler) {
    PLxFileHandlerVars* vars = fileVars(handler);
    if (!vars || !vars->fullFileName) return;
    if (vars->open) {
        uint64_t size = 0;
        bool sizeKnown = false;
        // The file under the name was replaced or removed. The trailer still goes to the old file
        // through its descriptor, and openFresh then opens the configured name.
        if (!stillOurFile(vars, &size, &sizeKnown)) {
            PLxFileHandlerFClose(handler);
        } else {
            // The identity check has usually read the size already; the file is asked again only
            // when fstat failed.
            CxStatus st = sizeKnown ? cxStatusOk() : CxFileGetSize(vars->file, &size);
            if (!CxStatusIsOk(st)) {
                PLxReportPlatformErr(st);
                PLxFileHandlerFClose(handler);
            } else {
                vars->currentSize = size;
                // The usual way out: the file is ours and has room, so it stays open for the
                // record.
                if (!sizeReached(vars, size)) return;
                // Closing comes before the rename, so the trailer ends the full file and the open
                // below starts a new one.
                PLxFileHandlerFClose(handler);
                plxFileHandlerDoRollover(vars);
                vars->currentSize = 0;
            }
        }
    }
    openFresh(handler, vars);
}

void PLxFileHandlerFProcess(PLxObject* handler, PLxEvent* event) {
    if (!handler || !plxIntlIsObjectEnabled(handler)) return;
    PLxFileHandlerVars* vars = fileVars(handler);
    // A report raised while this handler writes may come back to it (an
    // error logger listening to it); that record is dropped.
    if (!vars || vars->busy) return;
    vars->busy = 1;
    // Runs before formatting and writing, so a rollover falls between records and does not split
    // one over two files.
    PLxFileHandlerFOpen(handler);
    char* text = plxIntlHandlerDoFmt(handler, event);
    if (text) {
        CxStringBuff buff{};
        CxStringBuffAppendStr(&buff, text);
        std::free(text);
        toFileCodeSet(vars, &buff);
        // The open step returns no result, so a failed open shows up here and the record's text is
        // not written.
        if (!vars->open) {
            PLxReportPlatformErr(cxStatusPosix(EBADF));
        } else if (buff.text && writeAll(vars, buff.text, buff.length) >= 0) {
            // Reads the size back instead of adding the bytes written, so growth caused by other
            // writers is counted as well.
            uint64_t size = 0;
            CxStatus st = CxFileGetSize(vars->file, &size);
            if (CxStatusIsOk(st))
                vars->currentSize = size;
            else
                PLxReportPlatformErr(st);
        }
        CxStringBuffDiscard(&buff);
    }
    vars->busy = 0;
    // Also reached when the formatter gave no text or the write failed, but not for a disabled
    // handler or a dropped re-entrant record.
    PLxBasicObjectFLog(handler, event);
}

void plxFileHandlerCfgPerms(PLxObject* handler, const char* text) {
    PLxFileHandlerVars* vars = fileVars(handler);
    if (vars) parsePermission(handler, text, &vars->filePermission);
}

void plxFileHandlerCfgDirPerms(PLxObject* handler, const char* text) {
    PLxFileHandlerVars* vars = fileVars(handler);
    if (vars) parsePermission(handler, text, &vars->dirPermission);
}

void PLxFileHandlerFCfgChange(PLxObject* handler, const char* key) {
    PLxFileHandlerVars* vars = fileVars(handler);
    if (!vars || !key) return;
    // Both keys set the same field, so the one that changed last counts.
    if (std::strcmp(key, "maxFileSize") == 0 || std::strcmp(key, "maxFileBytes") == 0) {
        int32_t value = intProp(handler, key, kFallbackMaxFileSize);
        closeHandler(handler);
        vars->maxFileSize = value;
    } else if (std::strcmp(key, "maxFiles") == 0) {
        int32_t value = intProp(handler, key, kDefaultMaxFiles);
        closeHandler(handler);
        vars->maxFiles = value;
    } else if (std::strcmp(key, "fileName") == 0) {
        char* text = plxIntlGetObjProp(handler, key, nullptr);
        // The old file gets its trailer and is closed before the name parts are replaced.
        closeHandler(handler);
        // A missing property passes null: the error is reported and the handler has no file until
        // a valid name is set.
        plxFHGetFileNameParts(text, vars);
        buildFullName(vars);
        std::free(text);
    } else if (std::strcmp(key, "appending") == 0) {
        PLxBool value = boolProp(handler, key, 1);
        closeHandler(handler);
        vars->appending = value;
    } else if (std::strcmp(key, "filePermission") == 0) {
        configurePermission(handler, key, plxFileHandlerCfgPerms);
    } else if (std::strcmp(key, "dirPermission") == 0) {
        configurePermission(handler, key, plxFileHandlerCfgDirPerms);
    } else if (std::strcmp(key, "fileEncoding") == 0) {
        configureCodeSet(handler, vars);
    } else if (std::strcmp(key, "MPFileSemKey") == 0) {
        closeHandler(handler);
        vars->semKey = intProp(handler, key, 0);
    } else if (std::strcmp(key, "logInternalErrs") == 0) {
        // Affects reports only, so the file can stay open.
        vars->logInternalErrs = boolProp(handler, key, 1);
    } else {
        PLxBasicHandlerFCfgChange(handler, key);
    }
}

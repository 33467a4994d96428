// Files by descriptor and by name.
#include "plxlog/src/util/CxFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

namespace {

// Wraps the system's descriptor and name calls so that their failures come back as a CxStatus made
// from errno. Calls by name first copy the name into a local buffer with '/' separators and stop
// there if it is missing or too long. A handle is set to -1 before CxFileOpen tries, holds the
// descriptor on success and goes back to -1 in CxFileClose. The only shared state is an atomic
// counter of removes and renames.
CxStatus fromErrno() { return cxStatusPosix(errno); }

// Relaxed order is enough, because the count guards no other data.
std::atomic<uint64_t> g_nameChanges{0};

// Localises a name into a buffer; too long or missing names are errors.
CxStatus localize(const char* name, char (&out)[CX_FILE_NAME_MAX]) {
    if (!name || !*name) return cxStatusPosix(EINVAL);
    if (!CxFileNameLocalize(name, out, CX_FILE_NAME_MAX)) return cxStatusPosix(ENAMETOOLONG);
    return cxStatusOk();
}

PLxBool copySlashed(const char* name, char* buffer, int32_t size) {
    size_t len = std::strlen(name);
    // The terminator counts: with a size of 255 a name of 254 bytes fits and one of 255 is
    // refused. A shortened name could reach a different file, so nothing is cut.
    if (len + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    for (size_t i = 0; i <= len; ++i) buffer[i] = name[i] == '\\' ? '/' : name[i];
    return 1;
}

}  // namespace

extern "C" {

PLxBool CxFileNameLocalize(const char* name, char* buffer, int32_t size) {
    if (!name || !buffer || size <= 0) return 0;
    return copySlashed(name, buffer, size);
}

PLxBool CxFileNameGetNative(const char* name, char* buffer, int32_t size) {
    if (!name || !buffer) return 0;
    // With no room not even a terminator can be written; this counts as success here, while
    // CxFileNameLocalize gives false.
    if (size <= 0) return 1;
    return copySlashed(name, buffer, size);
}

CxStatus CxFileOpen(CxFile* handle, const char* name, int flags) {
    if (!handle) return cxStatusPosix(EINVAL);
    *handle = -1;
    char local[CX_FILE_NAME_MAX];
    CxStatus st = localize(name, local);
    if (!CxStatusIsOk(st)) return st;
    int fd;
#ifdef _WIN32
    // Sizes and the rollover copy count bytes as they are on disk.
    flags |= O_BINARY | O_NOINHERIT;
#endif
    // A signal can interrupt open before there is a descriptor, so the call is repeated. The mode
    // matters only when flags ask for creation, and the umask can still take bits away.
    do {
        fd = open(local, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fromErrno();
    *handle = fd;
    return cxStatusOk();
}

CxStatus CxFileRead(CxFile handle, void* buffer, size_t size, size_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (handle < 0 || !buffer || !bytesRead) return cxStatusPosix(EINVAL);
    ssize_t n;
    do {
        n = read(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fromErrno();
    *bytesRead = static_cast<size_t>(n);
    // A count below size is a success too, and zero for a non-zero size means end of file, so
    // callers must go by bytesRead.
    return cxStatusOk();
}

CxStatus CxFileWrite(CxFile handle, const void* buffer, size_t size, size_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (handle < 0 || !buffer || !bytesWritten) return cxStatusPosix(EINVAL);
    ssize_t n;
    // Only a call interrupted before it wrote anything is repeated. A short write returns success
    // with the smaller count, and writing the rest is up to the caller.
    do {
        n = write(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fromErrno();
    *bytesWritten = static_cast<size_t>(n);
    return cxStatusOk();
}

CxStatus CxFileGetSize(CxFile handle, uint64_t* size) {
    if (handle < 0 || !size) return cxStatusPosix(EINVAL);
    struct stat sb;
    if (fstat(handle, &sb) != 0) return fromErrno();
    *size = static_cast<uint64_t>(sb.st_size);
    return cxStatusOk();
}

CxStatus CxFileFlush(CxFile handle) {
    if (handle < 0) return cxStatusPosix(EINVAL);
    return fsync(handle) == 0 ? cxStatusOk() : fromErrno();
}

CxStatus CxFileClose(CxFile* handle) {
    if (!handle) return cxStatusPosix(EINVAL);
    if (*handle < 0) return cxStatusPosix(EBADF);
    // The handle is given up even if close reports an error, and close is not repeated: the number
    // may already belong to a file opened by another thread. A second CxFileClose gets EBADF.
    int rc = close(*handle);
    *handle = -1;
    return rc == 0 ? cxStatusOk() : fromErrno();
}

CxStatus CxFileNameGetSize(const char* name, uint64_t* size) {
    CxFileInfo info;
    if (!size) return cxStatusPosix(EINVAL);
    CxStatus st = CxFileNameGetInfo(&info, name);
    if (CxStatusIsOk(st)) *size = info.size;
    return st;
}

CxStatus CxFileNameRemove(const char* name) {
    char local[CX_FILE_NAME_MAX];
    CxStatus st = localize(name, local);
    if (!CxStatusIsOk(st)) return st;
    // Counted before the attempt, so a failed remove counts as well, but a name refused by
    // localize does not.
    g_nameChanges.fetch_add(1, std::memory_order_relaxed);
    return std::remove(local) == 0 ? cxStatusOk() : fromErrno();
}

CxStatus CxFileNameRename(const char* oldName, const char* newName) {
    char from[CX_FILE_NAME_MAX];
    char to[CX_FILE_NAME_MAX];
    CxStatus st = localize(oldName, from);
    // Both names must pass before the rename is tried or counted.
    if (CxStatusIsOk(st)) st = localize(newName, to);
    if (!CxStatusIsOk(st)) return st;
    g_nameChanges.fetch_add(1, std::memory_order_relaxed);
    return std::rename(from, to) == 0 ? cxStatusOk() : fromErrno();
}

uint64_t CxFileNameChangeCount(void) { return g_nameChanges.load(std::memory_order_relaxed); }

CxStatus CxFileNameGetInfo(CxFileInfo* info, const char* name) {
    if (!info) return cxStatusPosix(EINVAL);
    char local[CX_FILE_NAME_MAX];
    CxStatus st = localize(name, local);
    if (!CxStatusIsOk(st)) return st;
    struct stat sb;
    // stat follows symbolic links, so the values describe the target. info is filled only on
    // success.
    if (stat(local, &sb) != 0) return fromErrno();
    info->size = static_cast<uint64_t>(sb.st_size);
    info->changeTime = static_cast<int64_t>(sb.st_ctime);
    info->modifyTime = static_cast<int64_t>(sb.st_mtime);
    info->accessTime = static_cast<int64_t>(sb.st_atime);
    return cxStatusOk();
}

}  // extern "C"

// Writing files whole, once for every engine file: a buffer written to its
// last byte, and a file replaced so that a crash or a power loss leaves the
// old file or the new one, never half of one.
#ifndef FILE_WRITE_H
#define FILE_WRITE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vaktfile {

// Writes all size bytes, going on after short writes and interruptions;
// false with errno on a failure (nothing says how much was written then).
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }
// The same, for a caller that counts what went out before a failure (a
// full disk): the bytes written, all of them or fewer with errno set.
size_t WriteUpTo(int fd, const void* data, size_t size);

// Flushes the folder that holds path, so that a rename in it lasts.
void SyncFolderOf(const std::string& path);

// Replaces path with bytes: a temporary beside it (path + ".tmp", never
// through a link), written, flushed and renamed over path, then the folder
// flushed. 0, or -1 with errno and no temporary left.
long ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode = 0640);

}  // namespace vaktfile

#endif

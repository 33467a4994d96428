/*
 * File operations for the registry: replacing goes to the shared file helper, while appending and
 * cutting work on a descriptor of their own and report failure as -1.
 */
#include "engine/model/ModelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/misc/FileWrite.h"

namespace modelfile {

long Replace(const std::string& path, const std::string& bytes) { return vaktfile::ReplaceFile(path, bytes); }

long Append(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    struct stat st;
    // The size before writing is the point a failed append returns to, so without it nothing is
    // written.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !vaktfile::WriteAll(fd, bytes)) {
        // Half a record would swallow the next one: leave the file as it was.
        if (S_ISREG(st.st_mode)) (void)!::ftruncate(fd, st.st_size);
        ok = false;
    }
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

// A missing file is not created, and a symbolic link as the last path component is refused.
long Truncate(const std::string& path, long long length) {
    if (length < 0) return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

// An empty or null directory yields the bare name.
std::string Join(const char* dir, const char* name) {
    std::string p(dir ? dir : "");
    if (!p.empty() && p.back() != '/') p += '/';
    return p + (name ? name : "");
}

}  // namespace modelfile

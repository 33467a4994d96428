#include "engine/policies/RunSequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/model/BigEndian.h"
#include "engine/model/ModelFile.h"
#include "util/log/CzelLog.h"
#include "util/log/VAKTLog.h"

namespace runsequence {

namespace {

constexpr char kFile[] = "lastrunsequence.dat";

// 0 when there is no earlier run (or its file is short).
uint32_t Stored(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char b[4];
    const ssize_t n = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    return n == 4 ? be::Get32(b) : 0;
}

// In place, for a full disk where the temporary of a rewrite has no room.
bool Overwrite(const std::string& path, const unsigned char (&b)[4])
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, b, sizeof b, 0) == 4 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace

std::string FileIn(const std::string& datDir) { return modelfile::Join(datDir.c_str(), kFile); }

uint32_t Claim(const std::string& path, uint32_t now)
{
    const uint32_t last = Stored(path);
    // A word of 0 would read as "no kept sequence"; a wrap stays above it.
    uint32_t high = last >= now ? last + 1 : now;
    if (high == 0) high = 1;
    unsigned char b[4];
    be::Put32(b, high);
    if (modelfile::Replace(path, std::string(reinterpret_cast<char*>(b), sizeof b)) != 0 && !Overwrite(path, b))
        CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                        "ERROR: run sequence file %s could not be written (%s): a later run may repeat "
                        "this run's correlator sequences",
                        path.c_str(), std::strerror(errno));
    return high;
}

}  // namespace runsequence

/*
 * Spools measurements on disk, one directory per user and one file per client, so that records can
 * still be taken once the client is no longer live. Open checks the root directory and keeps its
 * descriptor in VRoot, and without it Create makes nothing and Collect finds nothing. Create makes
 * a file and writes its header, and Pass sends a descriptor over a socket. Collect walks the
 * users' directories and hands each file of a client that is not live to TakeFile, which checks
 * it, gives its records to the caller's take, has them settled and only then removes it. A file
 * put off stays on disk, with its next time in VLater.
 */
#include "engine/server/CArmSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/classlib/IPC/ArmSpoolFile.h"
#include "util/log/CzelLog.h"
#include "util/misc/FileWrite.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

constexpr char kSpoolName[] = "/var/vakt/controls_ae.spool";

// A flood is logged on the 1st, 2nd, 4th, 8th ... time.
bool LogThisOne(std::atomic<uint32_t>& count)
{
    // A power of two has a single bit set, so n & (n - 1) is zero: 8 & 7 is 0 and is logged, 6 & 5
    // is 4 and is not.
    const uint32_t n = count.fetch_add(1) + 1;
    return (n & (n - 1)) == 0;
}
std::atomic<uint32_t> gRefuseLog{0};
std::atomic<uint32_t> gDamageLog{0};
std::atomic<uint32_t> gUntakenLog{0};

// Ours alone: owned by the engine's user, no one else may enter it.
bool OursAlone(int fd, const struct stat& st)
{
    if (st.st_uid != ::geteuid()) {
        return false;
    }
    // A mode such as 0755 is narrowed to 0700 rather than refused. Working on the descriptor
    // changes the very directory that was checked, even if its path is renamed meanwhile.
    return (st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

// The file's name: "<pid>-<client>", pid decimal, client 32 hex digits.
bool ParseName(const std::string& name, pid_t* pid, std::string* client)
{
    const size_t dash = name.find('-');
    // Ten digits are enough for the largest pid let through below, 2147483647, and keep the sum
    // from growing without end.
    if (dash == std::string::npos || dash == 0 || dash > 10 || name.size() - dash - 1 != 32) {
        return false;
    }
    long value = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
    }
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (std::strchr("0123456789abcdef", name[i]) == nullptr) return false;
    }
    if (value <= 0 || value > 0x7fffffff) return false;
    *pid = static_cast<pid_t>(value);
    *client = name.substr(dash + 1);
    return true;
}

// Takes decimal digits alone, so a sign, a space or an empty name fails. Ten digits can still
// spell more than 32 bits hold, hence the range check after the loop: 4294967295 passes,
// 4294967296 does not.
bool ParseUid(const char* name, uid_t* uid)
{
    if (*name == '\0' || std::strlen(name) > 10) return false;
    unsigned long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (value > 0xffffffffUL) return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

// The names in a directory, read through a copy of its descriptor.
std::vector<std::string> Names(int dir)
{
    std::vector<std::string> names;
    // Opening "." anew gives a read position of its own, where a dup would share the caller's.
    // closedir then closes this copy and leaves dir open. The list is complete before the caller
    // acts on it, so files may be removed while it is walked.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

}  // namespace

bool CArmSpool::Open()
{
    // Opening again first drops the old descriptor, and a failure below leaves VRoot at -1, which
    // turns the spool off.
    Close();
    VPath = ipcsock::EndpointPath(kSpoolName);
    if (::mkdir(VPath.c_str(), 0700) != 0 && errno != EEXIST) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CArmSpool - cannot make [%s] errno[%d]: no spool",
                        VPath.c_str(), errno);
        return false;
    }
    // O_NOFOLLOW makes a symbolic link at this path fail to open, so the ownership check is never
    // made on a directory the link points to.
    const int fd = ::open(VPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !OursAlone(fd, st)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "CArmSpool - [%s] is not a directory of this user alone (owner uid[%d]): no spool",
                        VPath.c_str(), fd < 0 ? -1 : static_cast<int>(st.st_uid));
        if (fd >= 0) ::close(fd);
        return false;
    }
    VRoot = fd;
    return true;
}

void CArmSpool::Close()
{
    if (VRoot >= 0) {
        ::close(VRoot);
        VRoot = -1;
    }
}

// Two lowercase digits a byte, high half first: 0xa5 gives "a5". The 16 bytes make the 32
// characters ParseName demands, and Collect compares clients in this form.
std::string CArmSpool::ClientName(const unsigned char* client)
{
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 16; ++i) {
        name += kHex[client[i] >> 4];
        name += kHex[client[i] & 15];
    }
    return name;
}

void CArmSpool::Refuse(uid_t uid, const std::string& name, const char* why, long count)
{
    // The total grows by count but the log's throttle by one a call: a file with five bad records
    // adds five here and is one step towards the next line logged.
    VRefused.fetch_add(count);
    if (LogThisOne(gRefuseLog)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CArmSpool - spool file [%u/%s] refused: %s (%ld so far)",
                        static_cast<unsigned>(uid), name.c_str(), why, VRefused.load());
    }
}

// The descriptor returned is the caller's to close. Collect passes create as false, so looking for
// files never makes a directory.
int CArmSpool::UserDir(uid_t uid, bool create)
{
    const std::string name = std::to_string(uid);
    if (create && ::mkdirat(VRoot, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int fd = ::openat(VRoot, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !OursAlone(fd, st))) {
        Refuse(uid, ".", "the directory is not the engine's alone");
        ::close(fd);
        return -1;
    }
    return fd;
}

int CArmSpool::Create(uid_t uid, pid_t pid, const unsigned char* client)
{
    if (VRoot < 0) return -1;
    const int dir = UserDir(uid, true);
    if (dir < 0) return -1;
    if (Names(dir).size() >= armspool::kMaxFilesPerUser) {
        Refuse(uid, "*", "the user holds the most spool files it may");
        ::close(dir);
        return -1;
    }
    const std::string name = std::to_string(pid) + "-" + ClientName(client);
    // O_EXCL fails if the name exists, so an older file not yet collected is never written over.
    // O_APPEND puts each write at the end, after the header, whoever holds the descriptor.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0) return -1;
    // The header goes in before the descriptor is given out. TakeFile later compares its uid with
    // the directory's and its pid with the one in the file's name.
    const std::string header = armspool::Header(static_cast<uint32_t>(uid), static_cast<uint32_t>(pid));
    if (!vaktfile::WriteAll(fd, header)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The kernel gives the receiver a descriptor of its own, so fd stays open here and is still the
// caller's. A full socket returns -1 at once instead of blocking, and a closed peer gives an
// error, not SIGPIPE. On a stream socket the count may be less than bytes.size().
ssize_t CArmSpool::Pass(int socket, const std::string& bytes, int fd)
{
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool CArmSpool::Collect(const Live& live, const Take& take, const std::function<void()>& settle, size_t budget)
{
    if (VRoot < 0) return true;
    bool all = true;
    // Each user's turn is its own: one user's files, or files read again
    // while the engine is young, never leave another's for a later round.
    for (const std::string& user : Names(VRoot)) {
        uid_t uid = 0;
        if (!ParseUid(user.c_str(), &uid)) {
            continue;  // not one the engine made: left alone
        }
        const int dir = UserDir(uid, false);
        if (dir < 0) continue;
        size_t read = 0;
        for (const std::string& name : Names(dir)) {
            pid_t pid = 0;
            std::string client;
            // A name that does not parse is passed on too, for TakeFile to refuse and remove.
            if (ParseName(name, &pid, &client) && live(client)) continue;
            read += TakeFile(dir, uid, name, take, settle);
            // Checked after a whole file, so a turn may run over: with a budget of 100 and files
            // of 60 bytes, two are read and the third waits. False tells the caller that a user's
            // turn ended this way; files of live clients or files put off do not by themselves
            // make it false.
            if (read >= budget) {
                all = false;
                break;
            }
        }
        ::close(dir);
    }
    return all;
}

size_t CArmSpool::TakeFile(int dir, uid_t uid, const std::string& name, const Take& take,
                           const std::function<void()>& settle)
{
    size_t got = 0;
    pid_t pid = 0;
    std::string client;
    // The uid is part of the key, since two users' directories may hold files of the same name.
    const std::string key = std::to_string(uid) + "/" + name;
    const auto later = VLater.find(key);
    const bool again = later != VLater.end();
    if (again && std::chrono::steady_clock::now() < later->second) {
        return 0;
    }
    // O_NONBLOCK keeps a FIFO placed here from holding the engine until someone opens its other
    // end.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const bool file = fd >= 0 && ::fstat(fd, &st) == 0;
    if (file && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;  // its writer lives
    }
    // Only the engine makes files here: anything else was planted.
    const char* refused = nullptr;
    if (!ParseName(name, &pid, &client)) refused = "not a name the engine gives";
    else if (!file || !S_ISREG(st.st_mode)) refused = "not a regular file";
    else if (st.st_uid != ::geteuid()) refused = "not made by the engine";
    else if (st.st_nlink != 1) refused = "linked elsewhere";
    if (refused != nullptr) {
        Refuse(uid, name, refused);
    } else {
        const size_t size = static_cast<size_t>(st.st_size);
        // Being too long does not set refused: the excess is counted and logged, and the records
        // in the part read are still taken.
        if (size > armspool::kMaxFileBytes) {
            Refuse(uid, name, "longer than the engine reads: cut at 16 MiB");
        }
        std::string bytes(std::min(size, armspool::kMaxFileBytes), '\0');
        while (got < bytes.size()) {
            const ssize_t n = ::pread(fd, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        const armspool::TParsed parsed = armspool::Parse(bytes.data(), bytes.size(), static_cast<uint32_t>(uid),
                                                         sizeof(TArmResent), sizeof(TArmSpoolContext));
        if (parsed.foreign || (parsed.header && parsed.pid != static_cast<uint32_t>(pid))) {
            Refuse(uid, name, "its header names another process or user");
        } else {
            // Such records cost only themselves; the file's other records go on to take.
            if (parsed.foreignRecords + parsed.badRecords > 0) {
                Refuse(uid, name, "records of another user or length", static_cast<long>(parsed.foreignRecords + parsed.badRecords));
            }
            if (!parsed.header || parsed.damaged || parsed.cut) {
                VDamaged.fetch_add(1);
                if (LogThisOne(gDamageLog)) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CArmSpool - spool file [%u/%s] damaged: cut after %lu records (%ld so far)",
                                    static_cast<unsigned>(uid), name.c_str(),
                                    static_cast<unsigned long>(parsed.records.size()), VDamaged.load());
                }
            }
            std::vector<TArmResent> records(parsed.records.size());
            for (size_t i = 0; i < records.size(); ++i) {
                // Copied out by bytes, as a record in the file's buffer need not be aligned for
                // its type.
                std::memcpy(&records[i], parsed.records[i], sizeof records[i]);
            }
            std::vector<TArmSpoolContext> contexts(parsed.contexts.size());
            for (size_t i = 0; i < contexts.size(); ++i) {
                std::memcpy(&contexts[i], parsed.contexts[i], sizeof contexts[i]);
            }
            // Contexts without a record are not handed over. The last argument tells take that
            // this file was put off before, so part of it may be known already.
            const TTaken taken = records.empty() ? TTaken{} : take(records, contexts, uid, pid, again);
            if (taken.later) {
                // What it took is journaled, and skipped when it is read again.
                settle();
                // Returning here skips the erase and the unlink below, so the file is read again
                // in the first round after kLaterMs. The bytes read still count against the user's
                // budget.
                VLater[key] = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLaterMs);
                ::close(fd);
                return got;
            }
            // What could not be taken is only counted; it does not keep the file.
            const long untaken = taken.untaken;
            if (untaken > 0) {
                VUntaken.fetch_add(untaken);
                if (LogThisOne(gUntakenLog)) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CArmSpool - spool file [%u/%s]: %ld of what it names could not be taken here "
                                    "(%ld so far)",
                                    static_cast<unsigned>(uid), name.c_str(), untaken, VUntaken.load());
                }
            }
            VRecordsTaken.fetch_add(static_cast<long>(parsed.records.size()));
            if (!parsed.records.empty()) {
                // Must come before the unlink below: removed first, the file's records would be
                // lost if the engine died in between.
                settle();
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "CArmSpool - %lu measurements of uid[%u] pid[%d] taken from its spool",
                                static_cast<unsigned long>(parsed.records.size()), static_cast<unsigned>(uid),
                                static_cast<int>(pid));
            }
        }
        VFilesTaken.fetch_add(1);
    }
    // Refused files come here as well as taken ones, so neither is met again next round. unlinkat
    // removes a symbolic link itself, not its target, and needs AT_REMOVEDIR for a directory.
    VLater.erase(key);
    ::unlinkat(dir, name.c_str(), file && S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    if (fd >= 0) ::close(fd);
    return got;
}

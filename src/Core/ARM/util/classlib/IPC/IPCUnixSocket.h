// The local stream socket between the engine and one client process: the
// endpoint (path, lock, listen, connect), the peer's identity as the kernel
// states it, and the framing of records on the stream.
#ifndef IPC_UNIX_SOCKET_H
#define IPC_UNIX_SOCKET_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipcsock {

enum Result : int {
    kOk = 0,
    kNotRunning = -1,  // no socket file, or nobody listens on it
    kDenied = -2,      // the socket's permission refuses this user
    kFailed = -3,      // any other failure (errno tells)
    kBusy = -4,        // another listener holds the endpoint's lock
    kTimedOut = -5,    // the deadline passed; the stream is intact
    kClosed = -6,      // the peer hung up, or the stream had to be closed
    kForeign = -7,     // the directory or a file at the path is another user's (problem says)
};

// The endpoint's path: base (e.g. "/var/vakt/controls_ae.sock") under
// VAKT_SYSROOT, with the agent prefix appended when ARM_AGENT_PREFIX is set.
std::string EndpointPath(const char* base);

struct Listener {
    int fd = -1;      // listening socket, non-blocking, close-on-exec
    int lockFd = -1;  // holds "<path>.lock" for the listener's life
    std::string path;
    std::string problem;  // with kForeign: which directory or file, and whose
};

// Whether no user but root and this process's may change path's directory:
// owned by root or the effective user, and writable by no one else unless
// sticky. kOk, or kForeign with problem set (kFailed when it cannot be read).
int CheckDirectory(const std::string& path, std::string* problem);

// Takes only "<path>.lock" into out (kBusy when a live listener holds it),
// so that a program learns early whether it may serve the path. The
// directory is checked first and the lock file must be a regular file of
// this user (kForeign otherwise, out->problem says why).
int Lock(const std::string& path, Listener* out);
// The pid of the process that holds the lock of path (it writes it into
// the lock file), 0 when none can be read.
pid_t LockHolder(const std::string& path);
// Takes "<path>.lock" unless out holds it already (kBusy when a live
// listener holds it), then replaces a stale socket file of this user (one
// of another user is kForeign), binds, sets the mode through a descriptor
// of the bound file and listens.
int Listen(const std::string& path, mode_t mode, int backlog, Listener* out);
// Removes the socket file and the lock file and closes both descriptors.
void Close(Listener* listener);

// Connects within timeoutMs (a full backlog is retried to the deadline). The
// descriptor is non-blocking and close-on-exec. kNotRunning, kDenied,
// kTimedOut or kFailed otherwise.
int Connect(const std::string& path, int timeoutMs, int* fdOut);

struct PeerCred {
    pid_t pid = 0;  // in the listener's PID namespace
    uid_t uid = 0;
    gid_t gid = 0;
};
bool PeerCredentials(int fd, PeerCred* out);

// Every record on the stream: this header, then length bytes.
struct FrameHeader {
    uint32_t kind;
    uint32_t length;
    uint64_t sequence;
};
static_assert(sizeof(FrameHeader) == 16, "fixed on 32 and 64 bits");
static_assert(offsetof(FrameHeader, sequence) == 8, "fixed on 32 and 64 bits");

// The largest payload a kind may carry, or -1 for a kind the reader refuses.
typedef long (*MaxLengthFn)(uint32_t kind);

// Collects bytes arriving in any chunks and yields whole frames. A header of
// a refused kind or an over-long length fails the reader for good: the
// connection is then closed, nothing of it is read into a record.
class CFrameReader {
public:
    explicit CFrameReader(MaxLengthFn maxLength);

    // false when the bytes made the reader fail.
    bool Feed(const void* data, size_t length);
    // One recv into the reader: > 0 bytes taken, 0 the peer hung up, -1 errno
    // (EAGAIN when nothing is there). A failing header also gives -1 (EPROTO).
    // With a buffer aside, at most `most` bytes are read.
    // With passed, descriptors that came with the bytes (SCM_RIGHTS) are
    // appended there; without, the kernel closes them.
    ssize_t ReadFrom(int fd, size_t most = static_cast<size_t>(-1), std::vector<int>* passed = nullptr);
    // The next whole frame; payload points into the reader and stays valid
    // until the next Feed, ReadFrom or Next.
    bool Next(FrameHeader* header, const char** payload);
    // The header of the next whole frame, which stays the next.
    bool Peek(FrameHeader* header);
    bool Failed() const { return VFailed; }
    // Bytes held that do not yet make a whole frame.
    size_t Pending() const { return VEnd - VStart; }
    // Bytes the reader holds room for.
    size_t Held() const { return VBuffer.capacity(); }
    // A buffer (of the caller's, shared by many readers of one thread)
    // that reads go to while nothing is held: an idle reader then keeps none.
    void ReadAside(char* buffer, size_t size)
    {
        VAside = buffer;
        VAsideSize = size;
    }
    void Reset();
    // Gives back the room beyond what is held (a connection gone quiet).
    void Trim();

private:
    bool CheckHeader();
    bool CheckFront();
    void MakeRoom(size_t wanted);

    MaxLengthFn VMaxLength;
    std::vector<char> VBuffer;  // bytes [VStart, VEnd) are held
    size_t VStart = 0;
    size_t VEnd = 0;
    bool VChecked = false;  // the header at VStart passed the check
    bool VFailed = false;
    char* VAside = nullptr;
    size_t VAsideSize = 0;
};

// Appends one frame to out (the engine's per-connection output buffer).
void AppendFrame(std::string& out, uint32_t kind, uint64_t sequence, const void* payload,
                 uint32_t length);

// Writes one whole frame before timeoutMs (< 0: no deadline). kTimedOut when
// nothing was written. When the deadline passes with part of the frame
// written, the stream is shut down and kClosed returned: the peer drops a
// partial frame at hang-up, so the stream is never left torn. Without
// waitForRoom, a socket that takes none of the frame gives kTimedOut at once.
int SendFrame(int fd, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length,
              int timeoutMs, bool waitForRoom = true);

// One frame, whole or not at all, with descriptors (SCM_RIGHTS) on its
// first byte, without waiting; what sendmsg returned.
ssize_t SendFrameWithDescriptors(int fd, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length,
                                 const int* fds, size_t count);

// Milliseconds on the monotonic clock (deadlines of the calls above).
int64_t MonotonicMs();

}  // namespace ipcsock

#endif

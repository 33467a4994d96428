// The spool: a file per client connection, in a directory per uid beside
// the engine's endpoint, that the process writes what it kept into when it
// ends without having handed it to an engine. The engine makes each file
// (0600, in a 0700 directory of its own user) and passes its descriptor at
// WELCOME; the process holds a lock on it while it lives. The files whose
// writers are done (lock free) are taken: their records are the owner's
// measurements sent again, the owner being the uid of the directory and
// the pid the kernel gave at the connection, never what the file says.
#ifndef CARM_SPOOL_H
#define CARM_SPOOL_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"

class CArmSpool {
public:
    // The directory beside the endpoint; false (no spool) when it cannot be
    // made or is not the engine's user's alone.
    bool Open();
    void Close();
    bool IsOpen() const { return VRoot >= 0; }
    const std::string& Path() const { return VPath; }

    // A new file for a connection of uid and pid, greeted as client: its
    // descriptor (the caller closes it once passed), -1 when none is made.
    int Create(uid_t uid, pid_t pid, const unsigned char* client);

    // Whether the connection greeted as this client (32 hex digits) is open.
    using Live = std::function<bool(const std::string& client)>;
    // What became of a file's measurements: how many of what they name
    // could not be taken (counted, traced), or that the file is to be read
    // again later (left in place, nothing counted).
    struct TTaken {
        long untaken = 0;
        bool later = false;
    };
    // The measurements of uid's process pid in one file, and the contexts
    // they name; again: the file was read before and left for later.
    using Take = std::function<TTaken(const std::vector<TArmResent>& records,
                                      const std::vector<TArmSpoolContext>& contexts, uid_t uid, pid_t pid,
                                      bool again)>;
    // A file left for later is read again no sooner than this.
    static constexpr int64_t kLaterMs = 1000;
    // Takes the files whose writers are done, until about budget bytes of a
    // user's were read (at least one file): it runs on the request thread,
    // and one user's spool must not hold up that thread or another user's
    // files. settle() runs after a file's records were taken and before the
    // file is removed. False when files may be left for the next call.
    bool Collect(const Live& live, const Take& take, const std::function<void()>& settle, size_t budget);

    // Passes fd with the bytes (the first of them carry it); the bytes sent, -1 on failure.
    static ssize_t Pass(int socket, const std::string& bytes, int fd);
    static std::string ClientName(const unsigned char* client);

    long FilesTaken() const { return VFilesTaken.load(); }
    long RecordsTaken() const { return VRecordsTaken.load(); }
    long Refused() const { return VRefused.load(); }
    long Damaged() const { return VDamaged.load(); }
    long Untaken() const { return VUntaken.load(); }

private:
    int UserDir(uid_t uid, bool create);
    // The bytes it read.
    size_t TakeFile(int dir, uid_t uid, const std::string& name, const Take& take, const std::function<void()>& settle);
    void Refuse(uid_t uid, const std::string& name, const char* why, long count = 1);

    int VRoot = -1;
    // Files left for later ("uid/name"): when they may be read again, on a
    // clock finer than the pause, so that the pause is never cut short.
    std::map<std::string, std::chrono::steady_clock::time_point> VLater;
    std::string VPath;
    std::atomic<long> VFilesTaken{0};
    std::atomic<long> VRecordsTaken{0};
    std::atomic<long> VRefused{0};
    std::atomic<long> VDamaged{0};
    std::atomic<long> VUntaken{0};
};

#endif

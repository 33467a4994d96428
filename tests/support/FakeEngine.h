// A stand-in for the engine in client tests: a process of its own that
// serves the engine's request channel under the test's VAKT_SYSROOT and
// ARM_AGENT_PREFIX and answers every request on its connection. The reply's result is 0 and its data holds the first 512
// payload bytes of the request.
#ifndef FAKE_ENGINE_H
#define FAKE_ENGINE_H

#include <sys/types.h>

#include <string>

struct TFakeEngineOptions {
    unsigned short requestSlots = 64;
    unsigned short replyItems = 64;
    bool serve = true;  // false: requests are read (and logged), never answered nor acknowledged
    // Answer ARM 4.0 calls as an engine that remembers what it was told:
    // an unknown application -50001, instance -50002, class -50000.
    bool remember = false;
    // When set, one line "<type> <result>" per request is appended here.
    std::string logPath;
};

class CFakeEngine {
public:
    CFakeEngine() = default;
    ~CFakeEngine();
    CFakeEngine(const CFakeEngine&) = delete;
    CFakeEngine& operator=(const CFakeEngine&) = delete;

    // Returns once the queues are ready for IO, false when that did not
    // happen within a deadline.
    bool Start(const TFakeEngineOptions& options = TFakeEngineOptions());
    // SIGKILL: the socket file stays behind as a crashed engine leaves it.
    void Kill();
    pid_t Pid() const { return VPid; }

private:
    pid_t VPid = -1;
};

// A temporary VAKT_SYSROOT with its IPC directory and a unique
// ARM_AGENT_PREFIX; removes its System V objects and files at the end.
class CIPCSandbox {
public:
    CIPCSandbox();
    ~CIPCSandbox();
    CIPCSandbox(const CIPCSandbox&) = delete;
    CIPCSandbox& operator=(const CIPCSandbox&) = delete;

    const std::string& Root() const { return VRoot; }
    std::string IPCDir() const { return VRoot + "/var/vakt"; }
    void RemoveIPCObjects() const;

private:
    std::string VRoot;
};

#endif

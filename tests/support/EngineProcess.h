// A real respengine process for a test case, in a private tree T:
//   T/root (RD=, with T/root/wvd), T/config/respengine-logging.properties,
//   VAKT_SYSROOT=T/sys (with T/sys/var), a unique ARM_AGENT_PREFIX, TZ=UTC,
//   working directory T (where vakt_engine.log lands).
// The destructor kills an engine still running, removes the case's System V
// objects (by the ftok keys of the IPC files under T/sys) and the tree, also
// after a failed assertion.
#ifndef ENGINE_PROCESS_H
#define ENGINE_PROCESS_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class EngineProcess {
public:
    EngineProcess();
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const std::string& Dir() const { return VDir; }
    std::string Root() const { return VDir + "/root"; }
    std::string SysRoot() const { return VDir + "/sys"; }
    const std::string& Prefix() const { return VPrefix; }
    std::string IPCDir() const { return SysRoot() + "/var/vakt"; }
    std::string PropertyFile() const { return Root() + "/wvd/vakt_ep.cfg"; }
    std::string EngineLog() const { return VDir + "/vakt_engine.log"; }
    // The toolkit's trace file in the common log directory of T/sys.
    std::string TraceFile() const;

    // HN=, RD=, MS=, MA= and ICU_DATA= for this tree.
    std::vector<std::string> StandardArgs() const;
    // An extra variable for the engine's environment.
    void SetEnv(const std::string& name, const std::string& value);
    // VAKT_SYSROOT and ARM_AGENT_PREFIX of this case in the test process too
    // (for in-process IPC objects); restored by the destructor.
    void UseInThisProcess();

    // Starts the engine with these arguments (argv[0] is added).
    bool Start(const std::vector<std::string>& args);
    // Waits at most ms for the exit; false when it still runs.
    bool WaitExit(int ms);
    // Start, then wait at most ms: the exit status, or -1 (timeout, or ended
    // by a signal). An engine that completes its start-up is stopped again
    // with SIGTERM and gives 0.
    int Run(const std::vector<std::string>& args, int ms = 20000);
    // Waits at most ms until file holds text; false on timeout or when the
    // engine ended without writing it.
    bool WaitForText(const std::string& file, const std::string& text, int ms);
    // Waits at most ms until the trace holds text written since the last
    // Start; false on timeout or when the engine ended without writing it.
    bool WaitForTrace(const std::string& text, int ms);
    // Waits at most ms for the trace line of a successful start-up.
    bool WaitReady(int ms = 60000) { return WaitForTrace("Engine initialized with return code: 0", ms); }
    void Signal(int sig) const;
    pid_t Pid() const { return VPid; }
    bool Running() const { return VPid > 0 && !VExited; }
    // After WaitExit: the exit status, -1 when ended by a signal.
    int ExitStatus() const;
    // After WaitExit: the signal that ended the engine, 0 when it exited.
    int TermSignal() const;

    // Kills a running engine and reaps it.
    void Kill();
    void RemoveIPCObjects() const;

    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& content);
    // The respengine binary under VAKT_TEST_BIN; empty when not found.
    static std::string Binary();
    // From the next Start on, the engine's standard error goes to a file of
    // T instead of the test's own; Stderr() reads it.
    void CaptureStderr() { VCaptureStderr = true; }
    std::string Stderr() const { return ReadFile(VDir + "/engine.stderr"); }
    // Runs this binary in place of the build tree's (an installed engine).
    void UseBinary(const std::string& path) { VBinary = path; }

private:
    bool Reap(bool wait);

    std::string VDir;
    std::string VPrefix;
    std::vector<std::pair<std::string, std::string>> VEnv;
    std::vector<std::pair<std::string, std::string>> VSavedEnv;
    bool VUsedInProcess = false;
    size_t VTraceMark = 0;
    // The trace's last bytes at the start: after the log rolled the file
    // over (renamed it to its first backup, or cut it to its tail), this
    // run's lines begin after them.
    std::string VTraceTail;
    std::filesystem::file_time_type VTraceStarted;
    // Whether this run's lines hold text.
    bool TraceOfThisRunHas(const std::string& text) const;
    pid_t VPid = -1;
    bool VExited = false;
    int VStatus = 0;
    std::string VBinary;
    bool VCaptureStderr = false;
};

#endif

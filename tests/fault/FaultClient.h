// A fault_arm4_client process: started with the test's environment, its
// stdin and stdout on pipes. Its cycle lines are read as they come; waits
// have deadlines and end early when the client exits.
#ifndef FAULT_CLIENT_H
#define FAULT_CLIENT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/classlib/IPC/IPCConstants.h"

class FaultClient {
public:
    FaultClient() = default;
    ~FaultClient();
    FaultClient(const FaultClient&) = delete;
    FaultClient& operator=(const FaultClient&) = delete;

    bool Start(const std::string& name);
    // Another client program, with arguments after the name.
    bool Start(const char* program, const std::vector<std::string>& args);
    // Reads lines until `more` further cycles arrived (measured ones only
    // when measured is true), at most ms (for measured ones at least
    // kMeasuredCyclesAtLeastMs); false on timeout or exit.
    bool WaitCycles(int more, bool measured, int ms);
    static constexpr int kMeasuredCyclesAtLeastMs = 60000;
    // Ends the client (its stdin closes) and waits at most ms (at least
    // kStopAtLeastMs); its exit status, or -1.
    int Stop(int ms);
    static constexpr int kStopAtLeastMs = 2 * static_cast<int>(IPC_REPLY_BOUND_MS) + 15000;
    void Kill();

    pid_t Pid() const { return VPid; }
    long Cycles() const { return VCycles; }
    long MeasuredCycles() const { return VMeasured; }
    // Measured cycles whose stop returned success (lines that give its rc).
    long RecordedCycles() const { return VRecorded; }
    // The longest cycle seen, in milliseconds.
    long LongestCycleMs() const { return VLongest; }
    void ResetLongest() { VLongest = 0; }
    // Reads every line written so far, without waiting for more.
    void Drain();
    // Reads until a line starting with prefix comes, at most ms; false on
    // timeout or exit. The line is LastLine().
    bool WaitLine(const std::string& prefix, int ms);
    // Writes a line to the client's stdin.
    bool Send(const std::string& line);
    const std::string& LastLine() const { return VLast; }

private:
    bool ReadSome(int ms);

    pid_t VPid = -1;
    int VIn = -1;
    int VOut = -1;
    std::string VPending;
    std::string VLast;
    std::vector<std::string> VLines;  // lines not yet looked at by WaitLine
    long VCycles = 0;
    long VMeasured = 0;
    long VRecorded = 0;
    long VLongest = 0;
};

// With fault_stop_client's "report": one report of ms milliseconds, and its
// result (-1 when none was said).
int ReportOnce(FaultClient& client, int ms);

#endif

// The client IPC on the request channel: the process's channel state (a
// forked child gets its own), and what the library and its tests read of it.
// Its steps are in CClientIPCConnect.cpp (connection and handshake),
// CClientIPCFrames.cpp (framing and the reply wait) and CClientIPCKept.cpp
// (kept measurements, their resend and the hand-over at the process's end).
#include "librespmeter/core/CClientIPCChannel.h"

#if !VAKT_CLIENT_WIN32

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "util/classlib/IPC/IPCSysV.h"

namespace clientchannel {

namespace {

TChannelState* gState = nullptr;

void ForgetInChild()
{
    // The parent's threads may hold its locks: the child starts afresh and
    // lets go of the parent's connection (the parent keeps it).
    if (gState != nullptr) {
        if (gState->VFd >= 0) {
            ::close(gState->VFd);
        }
        for (int fd : gState->VRetired) {
            ::close(fd);
        }
        if (gState->VGreeting >= 0) {
            ::close(gState->VGreeting);
        }
        // The parent's spool is the parent's: the child's copy would hold its lock.
        for (int fd : {gState->VSpool, gState->VGreetSpool}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // The parent's ring too: only the parent writes it.
        DropRing(*gState);
    }
    gState = new TChannelState;
}

}  // namespace

TChannelState& State()
{
    static TChannelState* first = [] {
        gState = new TChannelState;
        ::pthread_atfork(nullptr, nullptr, ForgetInChild);
        return gState;
    }();
    (void)first;
    return *gState;
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace clientchannel

clientcalls::TCallState& clientcalls::CallState()
{
    return clientchannel::State();
}

using namespace clientchannel;

_TIPCIdentifier CClientIPC::GetIpcIdentifier()
{
    // Taken once per thread, not by a system call per message.
    return ipcsysv::SelfIdentifier();
}

uint64_t CClientIPC::EngineRun()
{
    return State().VEngineRun.load();
}

bool CClientIPC::EngineOfRun(uint64_t run, unsigned char instance[16])
{
    TChannelState& s = State();
    std::lock_guard<std::mutex> lock(s.VMutex);
    for (const auto& known : s.VRuns) {
        if (known.first == run) {
            std::memcpy(instance, known.second.data(), known.second.size());
            return true;
        }
    }
    std::memset(instance, 0, 16);
    return false;
}

uint64_t CClientIPC::AnsweredRun()
{
    return VPostRun;
}

int CClientIPC::InFlight()
{
    return State().VInFlight.load();
}

#endif

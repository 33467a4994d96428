#include "util/classlib/IPC/IPCSysV.h"

#include <mutex>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ipcsysv {

namespace {

thread_local _TIPCIdentifier tSelf = {0, 0};

void forgetSelf()
{
    // The child's one thread is the one that forked: its ids are new.
    tSelf = {0, 0};
}

}  // namespace

_TIPCIdentifier SelfIdentifier()
{
    if (tSelf.processId == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, forgetSelf); });
        tSelf.processId = static_cast<uint32_t>(::getpid());
        tSelf.threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    }
    return tSelf;
}

}  // namespace ipcsysv

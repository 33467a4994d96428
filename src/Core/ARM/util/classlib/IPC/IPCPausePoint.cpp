/*
 * Holds the one process-wide hook that Reach loads and calls.
 */
#include "util/classlib/IPC/IPCPausePoint.h"

namespace ipcpause {

namespace detail {
std::atomic<Hook> gHook{nullptr};
}

void SetHook(Hook hook)
{
    detail::gHook.store(hook, std::memory_order_relaxed);
}

}  // namespace ipcpause

// Who a start handle belongs to: the process and user of the connection
// that started it, as the kernel gave them. A record handled outside any
// connection (the engine's own, or a unit test's) names no owner.
#ifndef ARM_HANDLE_OWNER_H
#define ARM_HANDLE_OWNER_H

#include <cstdint>

struct TArmHandleOwner {
    bool known = false;
    int32_t pid = 0;
    uint32_t uid = 0;

    // Whether a request from requester may act on a handle of this owner.
    bool Allows(const TArmHandleOwner& requester) const
    {
        return !known || !requester.known || (pid == requester.pid && uid == requester.uid);
    }
};

#endif

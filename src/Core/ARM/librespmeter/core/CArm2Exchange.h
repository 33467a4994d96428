// One ARM 2.0 request and its reply: the record is posted as the calling
// thread and the reply addressed to it awaited. The codes are the IPC's
// own (-2, -8, -9), unmapped, as the ARM 2.0 calls return them.
#ifndef CARM2_EXCHANGE_H
#define CARM2_EXCHANGE_H

#include "engine/model/TArmMessage.h"

class CArm2Exchange {
public:
    CArm2Exchange() = delete;

    // A zeroed record from the calling thread.
    static void Prepare(int type, TArmMessage& message);
    // 0 with the reply filled, or the failing step's code after its trace
    // (getFailedText lets a call keep its own wording).
    static int PostAndGet(const TArmMessage& message, TArmReplyMessage& reply,
                          const char* getFailedText = "  \aIPCGetFromEngine failed\n");
};

#endif

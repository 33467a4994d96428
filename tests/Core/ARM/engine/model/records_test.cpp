#include <gtest/gtest.h>

#include <cstring>

#include "engine/model/TArmMessage.h"

// The layouts are pinned at compile time; here the union views are checked
// to land on the documented record bytes.
TEST(ArmRecords, PayloadViewsLandOnRecordBytes) {
    TArmMessage m;
    std::memset(&m, 0, sizeof m);
    m.sender_id = {0x01020304u, 0x05060708u};
    m.msg_type = ARM_STARTTRANSACTION;
    m.messages.startTransaction.app_instance_handle = 0x1122334455667788LL;
    m.messages.startTransaction.arrival_time = 42;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&m);
    int32_t type;
    std::memcpy(&type, raw + 8, 4);
    EXPECT_EQ(40, type);
    int64_t handle, arrival;
    std::memcpy(&handle, raw + 16, 8);
    std::memcpy(&arrival, raw + 16 + 560, 8);
    EXPECT_EQ(0x1122334455667788LL, handle);
    EXPECT_EQ(42, arrival);

    TArmReplyMessage r;
    std::memset(&r, 0, sizeof r);
    r.data.handle = ARM4_NOT_MEASURED_HANDLE;
    int64_t replied;
    std::memcpy(&replied, reinterpret_cast<const unsigned char*>(&r) + 8, 8);
    EXPECT_EQ(9223372036854775807LL, replied);
}

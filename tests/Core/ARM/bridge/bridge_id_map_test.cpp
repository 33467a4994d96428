// The bridge's ID map: mappings of the four kinds, their lookups and the
// size limit that drops the least recently used entries.
#include <cstring>

#include <gtest/gtest.h>

#include "bridge/idmap/BridgeIDMap.h"

namespace {

arm_id_t Id(unsigned char first, unsigned char last = 0)
{
    arm_id_t id;
    std::memset(&id, 0x11, sizeof id);
    id.id_u.uint8[0] = first;
    id.id_u.uint8[15] = last;
    return id;
}

SBridgeIDMapItem IdItem(uint8_t kind, const arm_id_t& wlm, const arm_id_t& ours)
{
    SBridgeIDMapItem item{};
    item.kind = kind;
    item.wlm.id = wlm;
    item.ourID = ours;
    return item;
}

SBridgeIDMapItem HandleItem(uint8_t kind, int64_t wlm, int64_t ours)
{
    SBridgeIDMapItem item{};
    item.kind = kind;
    item.wlm.handle.key = wlm;
    item.wlm.handle.ours = ours;
    return item;
}

bool Mapped(CBridgeIDMap& map, const CBridgeIDNode& key)
{
    return CBridgeIDRef(map, key).found();
}

}  // namespace

TEST(BridgeIDMap, ItemLayoutKeepsKeyAndValuesAtTheirOffsets)
{
    const SBridgeIDMapItem item = CBridgeIDNode(Id(0xA1, 0xA2), BRIDGE_TRANSACTION_ID).getMapItem();
    unsigned char bytes[40];
    std::memcpy(bytes, &item, sizeof bytes);
    EXPECT_EQ(bytes[0], 2);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[8], 0xA1);
    EXPECT_EQ(bytes[23], 0xA2);
    for (int i = 24; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;

    // A handle constructor with an ID kind (and the reverse) leaves the key zero.
    const SBridgeIDMapItem wrongKind = CBridgeIDNode(int64_t{77}, BRIDGE_APPLICATION_ID).getMapItem();
    EXPECT_EQ(wrongKind.kind, BRIDGE_APPLICATION_ID);
    EXPECT_EQ(wrongKind.wlm.handle.key, 0);
    const SBridgeIDMapItem wrongId = CBridgeIDNode(Id(5), BRIDGE_APPLICATION_HANDLE).getMapItem();
    EXPECT_EQ(wrongId.wlm.handle.key, 0);
}

TEST(BridgeIDMap, KindsNeverCollideAndHandlesCompareOnlyTheirKey)
{
    CBridgeIDMap* map = CreateBridgeIDMap();
    const arm_id_t same = Id(0x42);
    ASSERT_TRUE(AddBridgeIDMapping(*map, IdItem(BRIDGE_APPLICATION_ID, same, Id(1))));
    // Identical bytes under another kind are another entry.
    ASSERT_TRUE(AddBridgeIDMapping(*map, IdItem(BRIDGE_TRANSACTION_ID, same, Id(2))));
    ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_APPLICATION_HANDLE, 9, 90)));
    ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_TRANSACTION_HANDLE, 9, 91)));
    // The same key again is refused, whatever our value.
    EXPECT_FALSE(AddBridgeIDMapping(*map, IdItem(BRIDGE_APPLICATION_ID, same, Id(3))));
    EXPECT_FALSE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_TRANSACTION_HANDLE, 9, 92)));
    EXPECT_EQ(map->getSize(), 4);

    struct Case {
        CBridgeIDNode key;
        bool found;
        unsigned char ourIdByte;
        int64_t ourHandle;
    } cases[] = {
        {CBridgeIDNode(same, BRIDGE_APPLICATION_ID), true, 1, 0},
        {CBridgeIDNode(same, BRIDGE_TRANSACTION_ID), true, 2, 0},
        {CBridgeIDNode(Id(0x42, 1), BRIDGE_APPLICATION_ID), false, 0, 0},
        {CBridgeIDNode(int64_t{9}, BRIDGE_APPLICATION_HANDLE), true, 0, 90},
        {CBridgeIDNode(int64_t{9}, BRIDGE_TRANSACTION_HANDLE), true, 0, 91},
        {CBridgeIDNode(int64_t{10}, BRIDGE_TRANSACTION_HANDLE), false, 0, 0},
    };
    for (const Case& c : cases) {
        CBridgeIDRef ref(*map, c.key);
        ASSERT_EQ(ref.found(), c.found);
        if (!c.found) continue;
        const SBridgeIDMapItem item = ref.item();
        if (item.kind <= BRIDGE_TRANSACTION_ID) {
            EXPECT_EQ(item.ourID.id_u.uint8[0], c.ourIdByte);
        } else {
            EXPECT_EQ(item.wlm.handle.ours, c.ourHandle);
        }
    }

    // Bytes after a handle's 8 key bytes do not take part in a lookup.
    SBridgeIDMapItem probe = HandleItem(BRIDGE_TRANSACTION_HANDLE, 9, 12345);
    std::memset(&probe.ourID, 0xEE, sizeof probe.ourID);
    EXPECT_TRUE(Mapped(*map, CBridgeIDNode(probe)));
    delete map;
}

TEST(BridgeIDMap, RemovalWhileReferencedTakesEffectAtTheLastRelease)
{
    CBridgeIDMap* map = CreateBridgeIDMap();
    ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_TRANSACTION_HANDLE, 5, 50)));
    const CBridgeIDNode key(int64_t{5}, BRIDGE_TRANSACTION_HANDLE);
    {
        CBridgeIDRef user(*map, key);
        CBridgeIDRef remover(*map, key);
        ASSERT_TRUE(remover.found());
        remover.remove();
        // Still readable by the call that holds it.
        EXPECT_EQ(user.item().wlm.handle.ours, 50);
    }
    EXPECT_FALSE(Mapped(*map, key));
    EXPECT_EQ(map->getSize(), 0);
    delete map;
}

TEST(BridgeIDMap, AtItsLimitTheHundredLeastRecentlyUsedEntriesGo)
{
    CBridgeIDMap* map = CreateBridgeIDMap();
    EXPECT_EQ(map->getMaxSize(), 100000);
    const auto key = [](int64_t i) { return CBridgeIDNode(i, BRIDGE_APPLICATION_HANDLE); };
    for (int64_t i = 0; i < 99999; ++i) {
        ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_APPLICATION_HANDLE, i, i + 1)));
    }
    EXPECT_EQ(map->getSize(), 99999);
    // A lookup makes entry 0 the most recently used: it survives the trim.
    EXPECT_TRUE(Mapped(*map, key(0)));
    ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_APPLICATION_HANDLE, 99999, 100000)));
    EXPECT_EQ(map->getSize(), 99900);
    EXPECT_TRUE(Mapped(*map, key(0)));
    EXPECT_FALSE(Mapped(*map, key(1)));
    EXPECT_FALSE(Mapped(*map, key(100)));
    EXPECT_TRUE(Mapped(*map, key(101)));
    EXPECT_TRUE(Mapped(*map, key(99999)));
    delete map;
}

// An application's ID is used only by its registration calls, never by its
// transactions: however many entries come after, it stays until destroyed,
// while transaction IDs and handles are trimmed.
TEST(BridgeIDMap, RegisteredApplicationsOutliveTheTrim)
{
    CBridgeIDMap* map = CreateBridgeIDMap();
    const CBridgeIDNode app(Id(0xA1), BRIDGE_APPLICATION_ID);
    ASSERT_TRUE(AddBridgeIDMapping(*map, IdItem(BRIDGE_APPLICATION_ID, Id(0xA1), Id(1))));
    ASSERT_TRUE(AddBridgeIDMapping(*map, IdItem(BRIDGE_TRANSACTION_ID, Id(0xB1), Id(2))));
    for (int64_t i = 0; i < 2 * kBridgeMapMaxSize; ++i) {
        ASSERT_TRUE(AddBridgeIDMapping(*map, HandleItem(BRIDGE_TRANSACTION_HANDLE, i, i + 1)));
    }
    EXPECT_TRUE(Mapped(*map, app));
    EXPECT_FALSE(Mapped(*map, CBridgeIDNode(Id(0xB1), BRIDGE_TRANSACTION_ID)));
    EXPECT_FALSE(Mapped(*map, CBridgeIDNode(int64_t{0}, BRIDGE_TRANSACTION_HANDLE)));
    EXPECT_LT(map->getSize(), kBridgeMapMaxSize + 1);
    {
        CBridgeIDRef destroyed(*map, app);
        destroyed.remove();
    }
    EXPECT_FALSE(Mapped(*map, app));
    delete map;
}

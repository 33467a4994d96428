#include <gtest/gtest.h>

#include <sstream>

#include "engine/model/CIDGenerator.h"
#include "engine/model/TArmName.h"

TEST(ArmName, NullIsEmptyAndOrderIsUnsignedBytes) {
    TArmName n(static_cast<const char*>(nullptr));
    ASSERT_NE(nullptr, n.get_name());
    EXPECT_STREQ("", n.get_name());
    EXPECT_EQ(0, n.get_length());
    n.set_name(nullptr);
    EXPECT_STREQ("", n.get_name());

    TArmName abc("abc"), abd("abd");
    EXPECT_TRUE(abc < abd);
    EXPECT_TRUE(abc <= TArmName("abc"));
    EXPECT_TRUE(abc != abd);
    EXPECT_TRUE(TArmName("A") < TArmName("\xE4"));
    EXPECT_TRUE(TArmName("ab") < TArmName("abc"));
}

TEST(ArmName, CopiesAreIndependent) {
    TArmName a("first");
    TArmName b(a);
    b.set_name("second");
    EXPECT_STREQ("first", a.get_name());
    const TArmName& self = a;
    a = self;
    EXPECT_STREQ("first", a.get_name());
    std::ostringstream out;
    out << a;
    EXPECT_EQ("first", out.str());
}

TEST(IDGenerator, SequenceAndWrap) {
    CIDGenerator g;
    EXPECT_EQ(1, g.GetID());
    EXPECT_EQ(2, g.GetID());

    struct Case {
        int32_t last;
        int32_t next;
    } cases[] = {
        {2147483645, 2147483646},
        {2147483646, 1},   // the not-measured handle is never issued
        {2147483647, 1},
        {-1, 1},           // a damaged last ID never reaches the reserved markers
        {-2736, 1},
        {0, 1},
    };
    for (const Case& c : cases) {
        g.VLastID = c.last;
        EXPECT_EQ(c.next, g.GetID()) << c.last;
    }
}

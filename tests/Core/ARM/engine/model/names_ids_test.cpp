#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// Names short enough to be held in place and longer ones held shared keep
// their text, order and independence through copies, moves and reuse.
TEST(ArmName, EveryLengthKeepsItsTextThroughCopiesAndMoves) {
    const std::vector<std::string> texts = {"",
                                            "a",
                                            std::string(26, 'x'),
                                            std::string(27, 'x'),
                                            std::string(28, 'x'),
                                            std::string(29, 'x') + "\xE4",
                                            std::string(2047, 'n')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        TArmName name(text.c_str());
        EXPECT_EQ(text, name.get_name());
        EXPECT_EQ(static_cast<int32_t>(text.size()), name.get_length());

        TArmName copy(name);
        TArmName assigned("something else of more than thirty bytes");
        assigned = name;
        EXPECT_TRUE(copy == name && assigned == name);
        copy.set_name("changed");  // the others keep theirs
        EXPECT_EQ(text, name.get_name());
        EXPECT_EQ(text, assigned.get_name());

        TArmName moved(std::move(assigned));
        EXPECT_EQ(text, moved.get_name());
        EXPECT_STREQ("", assigned.get_name());  // NOLINT(bugprone-use-after-move): what is left is the point
        EXPECT_EQ(0, assigned.get_length());
        TArmName over("short");
        over = std::move(moved);
        EXPECT_EQ(text, over.get_name());
        EXPECT_TRUE(over == name);

        // Its own text given back to it.
        over.set_name(over.get_name());
        EXPECT_EQ(text, over.get_name());
        // Equal texts made apart are equal; a longer one orders after.
        EXPECT_TRUE(TArmName(text.c_str()) == name);
        const TArmName longer((text + "z").c_str());
        EXPECT_TRUE(name < longer && name <= longer && name != longer);
        EXPECT_FALSE(longer < name);
    }
    // Texts of the same length that differ only past the part held in place.
    const std::string a = std::string(40, 'q') + "a", b = std::string(40, 'q') + "b";
    EXPECT_TRUE(TArmName(a.c_str()) < TArmName(b.c_str()));
    EXPECT_TRUE(TArmName(a.c_str()) != TArmName(b.c_str()));
    EXPECT_TRUE(TArmName("short") != TArmName("shore"));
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

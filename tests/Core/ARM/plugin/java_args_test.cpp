// Java texts into fixed fields: measured in bytes, cut on a character
// boundary, always with room for the NUL.
#include <gtest/gtest.h>

#include <string>

#include "plugin/JavaArgs.h"

TEST(JavaTextFields, CutOnACharacterBoundaryWithRoomForTheNul)
{
    const std::string e = "\xC3\xA9";          // 2 bytes
    const std::string euro = "\xE2\x82\xAC";   // 3 bytes
    const std::string pair = "\xED\xA0\xBD\xED\xB8\x80";  // a supplementary character, two halves
    const struct {
        const char* what;
        std::string text;
        size_t capacity;
        size_t kept;
    } cases[] = {
        {"fits", "abc", 4, 3},
        {"capacity characters", "abcd", 4, 3},
        {"200 into 128", std::string(200, 'u'), 128, 127},
        {"two-byte character across the end", "ab" + e, 4, 2},
        {"two-byte character before the end", "a" + e + "b", 4, 3},
        {"fewer characters than capacity, more bytes", e + e + e, 5, 4},
        {"three-byte character", "a" + euro + euro, 6, 4},
        {"a lone first half is dropped", "abc" + pair, 7, 3},
        {"both halves fit", "a" + pair + "b", 8, 7},
        {"empty", "", 4, 0},
        {"capacity 1", "abc", 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FittingBytes(c.text.data(), c.text.size(), c.capacity), c.kept) << c.what;
    }
    EXPECT_EQ(FittingBytes(nullptr, 0, 4), 0u);
    EXPECT_EQ(FittingBytes("abc", 3, 0), 0u);
}

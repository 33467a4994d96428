// Runs the plain C application built against arm4.h alone and linked with
// librespmeter4.so.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

TEST(Arm4CBinding, ACProgramCompiledAgainstTheHeaderAloneRunsAgainstTheLibrary)
{
    FILE* out = ::popen(ARM4_C_PROGRAM " 2>&1", "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        text += line;
    }
    const int status = ::pclose(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "arm4.h binding ok\n");
}

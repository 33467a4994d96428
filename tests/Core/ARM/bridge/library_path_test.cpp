// Where the bridge finds the ARM 4.0 client library, the ID text for
// a workload manager's traces, and our correlator handed back to it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/format/CorrelatorSuffix.h"
#include "bridge/loader/VELMArm4FuncTable.h"
#include "bridge/qwelbridge.h"

namespace {

// Gives each test an empty directory tree of its own and points VAKT_SYSROOT at it, so the
// properties file that Write creates under VRoot is the one the lookup reads.
class LibraryPath : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/bridge-path-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        VRoot = tmpl;
        // mkdir makes one level at a time, so parents come before children.
        for (const char* d : {"/var", "/var/norvale", "/var/norvale/kestrana"}) {
            ASSERT_EQ(mkdir((VRoot + d).c_str(), 0750), 0);
        }
        setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process; later tests must not inherit a root that
        // is about to be deleted.
        unsetenv("VAKT_SYSROOT");
        std::string cmd = "rm -rf '" + VRoot + "'";
        (void)!system(cmd.c_str());
    }
    void Write(const std::string& content)
    {
        // Binary mode keeps line ends and NUL bytes as given, and trunc drops the previous case's
        // text. The stream closes on return, so the content is on disk before the lookup reads it.
        std::ofstream out(VRoot + kVELMPropertiesFile, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string VRoot;
};

}  // namespace

TEST_F(LibraryPath, TheDirectoryAfterTheFirstEqualsSignTrimmed)
{
    // Has to run before the first Write, while the file doesn't exist yet.
    EXPECT_EQ(getVELM53Arm4LibPath(), "") << "no file";
    // The value ends at a line end or NUL, loses outer blanks and one trailing slash, and gets the
    // fixed library path appended; "a=b=/c" gives "b=/c/bin/...". An empty value still yields a
    // path, a missing equals sign yields none. The content is a std::string because one row holds
    // a NUL: its explicit count of 17 keeps the bytes after it.
    const struct {
        std::string content;
        std::string path;
    } cases[] = {
        {"velm.home=  /opt/agent\n", "/opt/agent/bin/linux-ppc/librespmeter4.so"},
        {"home=\t/opt/agent/\r\n", "/opt/agent/bin/linux-ppc/librespmeter4.so"},
        {"a=b=/c", "b=/c/bin/linux-ppc/librespmeter4.so"},
        {"home=", "/bin/linux-ppc/librespmeter4.so"},
        {"no separator at all\n", ""},
        {std::string("home=/opt\0ignored", 17), "/opt/bin/linux-ppc/librespmeter4.so"},
    };
    for (const auto& c : cases) {
        Write(c.content);
        EXPECT_EQ(getVELM53Arm4LibPath(), c.path) << c.content;
    }
}

// Trims in place: the blank inside "x y" stays, and text made only of line ends becomes empty.
TEST(TrimString, BlanksTabsAndLineEndsAtBothEnds)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{" \t\r\nx y\n\r\t ", "x y"}, {"\n\n", ""}, {"", ""}, {"abc", "abc"}};
    for (const auto& c : cases) {
        std::string s = c.in;
        trimString(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Bytes 0 to 7 read as 1 and bytes 8 to 15, FF up to a final FE, as -2. The return value is the
// text length without its terminator, here 10.
TEST(FormatARMID, HalvesAsBigEndianSignedNumbersAndItsTwoMessages)
{
    arm_id_t id;
    for (int i = 0; i < 16; ++i) id.id_u.uint8[i] = 0;
    id.id_u.uint8[7] = 1;     // first half 1
    id.id_u.uint8[8] = 0xFF;  // second half: all ones but the last byte
    for (int i = 9; i < 15; ++i) id.id_u.uint8[i] = 0xFF;
    id.id_u.uint8[15] = 0xFE;
    char buffer[128];
    EXPECT_EQ(formatARMID(&id, "app", buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "app [1 -2]");

    const char nullText[] = "formatARMID(): input arm_id_t* is NULL.\n";
    const char smallText[] = "formatARMID(): buffer size is too small.\n";
    // Each message appears only if it fits with its terminator: the null text has 40 characters
    // and needs 41, the other has 41 and needs 42. The ID text needs 54 for this name although it
    // fills just 11 bytes, so the limit isn't the actual length.
    const struct {
        const arm_id_t* id;
        int size;
        const char* text;
    } cases[] = {
        {nullptr, 128, nullText}, {nullptr, 41, nullText}, {nullptr, 40, ""}, {&id, 54, "app [1 -2]"},
        {&id, 53, smallText},     {&id, 42, smallText},    {&id, 41, ""},
    };
    for (const auto& c : cases) {
        // Cleared so that a call that writes nothing compares as the empty string.
        std::memset(buffer, 0, sizeof buffer);
        const int n = formatARMID(c.id, "app", buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.size;
    }
}

// The flag becomes 1 when bit 0x80 is set and otherwise keeps its 7. It doesn't depend on the
// length: at 129 nothing is handed back, yet the flag is still set.
TEST(CorrelatorSuffix, WholeCorrelatorsUpTo128BytesAndTheAgentTraceFlag)
{
    const struct {
        int length;
        unsigned char flags;
        int handed;  // the length handed back
        int flag;    // the flag afterwards (it starts at 7)
    } cases[] = {
        {114, 0x80, 114, 1}, {128, 0x00, 128, 7}, {129, 0xC0, 0, 1},
        {130, 0x00, 0, 7},   {300, 0x00, 0, 7},  // 0x012C: its low byte alone would say 44
        {0, 0x00, 0, 7},
    };
    for (const auto& c : cases) {
        arm_correlator_t correlator;
        std::memset(&correlator, 0xA5, sizeof correlator);
        correlator.opaque[0] = static_cast<arm_uint8_t>(c.length >> 8);
        correlator.opaque[1] = static_cast<arm_uint8_t>(c.length & 0xFF);
        correlator.opaque[3] = c.flags;
        qwel_correlator_suffix suffix;
        std::memset(&suffix, 0, sizeof suffix);
        arm_int32_t flag = 7;
        arm_uint8_t length = 0xEE;
        reportStartedTrans(&correlator, &flag, &length, &suffix);
        EXPECT_EQ(length, c.handed) << c.length;
        EXPECT_EQ(flag, c.flag) << c.length;
        EXPECT_EQ(std::memcmp(suffix.opaque, correlator.opaque, static_cast<size_t>(c.handed)), 0) << c.length;
        // Nothing may be written past the handed length; for a refused correlator that means the
        // whole suffix stays zero.
        for (int i = c.handed; i < QWEL_SUFFIX_MAX_LENGTH; ++i) ASSERT_EQ(suffix.opaque[i], 0) << c.length << " " << i;
        // Null out-parameters are skipped.
        reportStartedTrans(&correlator, nullptr, nullptr, nullptr);
    }
    // A null correlator still overwrites the marker with 0.
    arm_uint8_t length = 0xEE;
    reportStartedTrans(nullptr, nullptr, &length, nullptr);
    EXPECT_EQ(length, 0);
}

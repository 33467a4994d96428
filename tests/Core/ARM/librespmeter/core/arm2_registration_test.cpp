// The requests of the ARM 2.0 registration workers: limits, the login-name
// user, meta data, and names converted into bounded fields.
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/core/CArm2Registration.h"
#include "librespmeter/core/ExpectedCodeset.h"

namespace {

// Checks how CArm2Registration turns the arguments of an ARM 2.0 init or getid call into a
// TArmMessage. The helpers Init and GetID clear a record, run the matching builder and hand back
// its result code, and the tests then look at the fields through Terminated or at fixed byte
// offsets. Tests that convert names share the process-wide expected codeset, so they free the
// converter before and after use.
TArmMessage Zeroed()
{
    TArmMessage message;
    std::memset(&message, 0, sizeof message);
    return message;
}

int Init(const char* name, const char* user, TArmMessage& message, bool convert = false)
{
    // Starts from a cleared record, so bytes the builder leaves alone read as zero in the checks
    // that follow.
    message = Zeroed();
    // The flags value 0x11 is arbitrary here; InitLimitsAndFields expects to find it unchanged in
    // init.flags.
    return CArm2Registration::BuildInit(convert, name, user, 0x11, message);
}

// Passes false for the conversion, so names arrive byte for byte. The converting test calls
// BuildGetID directly instead.
int GetID(int appId, const char* name, const char* detail, TArmMessage& message, const char* data = nullptr,
          int size = 0)
{
    message = Zeroed();
    return CArm2Registration::BuildGetID(false, appId, name, detail, data, size, message);
}

std::string Login()
{
    const struct passwd* entry = ::getpwuid(::getuid());
    // A user id without a password entry gives an empty name rather than a null pointer, which
    // std::string could not take.
    return entry != nullptr ? entry->pw_name : "";
}

// Each field is terminated and nothing follows its text.
bool Terminated(const char* field, size_t size, const std::string& text)
{
    // Reads the field up to its first null byte, so the field must contain one.
    if (std::string(field) != text) {
        return false;
    }
    // Starting at text.size() includes the terminator itself: for 127 characters in a field of
    // 128, just the last byte is looked at.
    for (size_t i = text.size(); i < size; ++i) {
        if (field[i] != '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(Arm2Registration, InitLimitsAndFields)
{
    // The name fields hold 128 bytes with the terminator, so 127 characters is the longest
    // accepted name and 128 the shortest refused one.
    const std::string n127(127, 'a');
    const std::string n128(128, 'a');
    struct Case {
        const char* name;
        const char* user;
        int rc;
    } cases[] = {
        {nullptr, "bob", -1},
        {"", "bob", -1},
        {n128.c_str(), "bob", -1},
        {"shop", n128.c_str(), -1},
        {n127.c_str(), n127.c_str(), 0},
        {"shop", nullptr, 0},
    };
    // An application name is required, while a null user is accepted and travels as an empty
    // field. Fields are compared just for accepted cases, since a refused request has no promised
    // content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
        TArmMessage message;
        EXPECT_EQ(Init(c.name, c.user, message), c.rc);
        if (c.rc == 0) {
            EXPECT_TRUE(Terminated(message.messages.init.app_name, 128, c.name));
            EXPECT_TRUE(Terminated(message.messages.init.app_user, 128, c.user == nullptr ? "" : c.user));
            EXPECT_EQ(message.messages.init.flags, 0x11);
            // The caller's data is not forwarded.
            EXPECT_EQ(message.messages.init.data, 0);
            EXPECT_EQ(message.messages.init.data_size, 0);
        }
    }
}

TEST(Arm2Registration, AStarUserIsTheLoginName)
{
    // The star is replaced with and without conversion. It has to be the whole name: two stars are
    // kept as ordinary text.
    for (bool convert : {false, true}) {
        TArmMessage message;
        ASSERT_EQ(Init("shop", "*", message, convert), 0);
        EXPECT_EQ(std::string(message.messages.init.app_user), Login());
        ASSERT_EQ(Init("shop", "**", message, convert), 0);
        EXPECT_EQ(std::string(message.messages.init.app_user), "**");
    }
}

TEST(Arm2Registration, ConvertedNamesAreCutOnACharacterBoundary)
{
    // An earlier test may have left a converter open, and SetExpectedCodeset refuses a second one
    // while the first exists.
    FreeIntlICUConverter();
    ASSERT_EQ(SetExpectedCodeset("ISO-8859-1"), 0);
    // 127 Latin-1 bytes 0xE9 are 254 bytes of UTF-8: 63 characters fit.
    const std::string latin(127, '\xE9');
    TArmMessage message;
    // The length limit applies to the caller's 127 bytes, not to the 254 they become. The request
    // therefore succeeds and the text is cut, where a rejection might be expected.
    EXPECT_EQ(Init(latin.c_str(), "b\xFC", message, true), 0);
    std::string expected;
    // Sixty-three characters take 126 bytes. A 64th would fill all 128 and leave no room for the
    // terminator, so bytes 126 and 127 stay zero.
    for (int i = 0; i < 63; ++i) {
        expected += "\xC3\xA9";
    }
    EXPECT_TRUE(Terminated(message.messages.init.app_name, 128, expected));
    EXPECT_TRUE(Terminated(message.messages.init.app_user, 128, "b\xC3\xBC"));

    message = Zeroed();
    // The detail field has the same 128 bytes as the user name and is cut at the same 63
    // characters, while the short transaction name grows from four bytes to five.
    ASSERT_EQ(CArm2Registration::BuildGetID(true, 3, "caf\xE9", latin.c_str(), nullptr, 0, message), 0);
    EXPECT_TRUE(Terminated(message.messages.getid.tran_name, 3620, "caf\xC3\xA9"));
    EXPECT_TRUE(Terminated(message.messages.getid.tran_detail, 128, expected));
    FreeIntlICUConverter();
}

TEST(Arm2Registration, GetIDLimitsAndMetaData)
{
    // The transaction name has a field of 3620 bytes, so its limit is 3619 characters; the detail
    // keeps the limit of 127.
    const std::string n3619(3619, 't');
    const std::string n3620(3620, 't');
    const std::string d128(128, 'd');
    struct Case {
        int appId;
        const char* name;
        const char* detail;
        int rc;
    } cases[] = {
        {0, "buy", "", -1},
        {-4, "buy", "", -1},
        {1, nullptr, "", -1},
        {1, "", "", -1},
        {1, n3620.c_str(), "", -1},
        {1, "buy", d128.c_str(), -1},
        {1, n3619.c_str(), d128.c_str() + 1, 0},
        {1, "buy", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appId);
        TArmMessage message;
        // In the longest accepted case the detail is d128.c_str() + 1, which skips one character
        // to give a text of 127.
        EXPECT_EQ(GetID(c.appId, c.name, c.detail, message), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(message.messages.getid.app_id, c.appId);
            EXPECT_TRUE(Terminated(message.messages.getid.tran_name, 3620, c.name));
            EXPECT_TRUE(Terminated(message.messages.getid.tran_detail, 128, c.detail == nullptr ? "" : c.detail));
            EXPECT_EQ(message.messages.getid.flags, 0);
        }
    }

    // Format 101 travels with the caller's size, at record offset 16 + 3756.
    unsigned char meta[344];
    // Each byte holds its own index modulo 256, so a copy that starts at the wrong place would not
    // compare equal.
    for (size_t i = 0; i < sizeof meta; ++i) {
        meta[i] = static_cast<unsigned char>(i);
    }
    const int32_t format101 = 101;
    std::memcpy(meta, &format101, 4);
    TArmMessage message;
    // The stated size of 999 is larger than the 344 bytes of meta. The record's size field repeats
    // 999, while the meta data compared below is the 344 bytes of the format.
    ASSERT_EQ(GetID(2, "pay", "card", message, reinterpret_cast<const char*>(meta), 999), 0);
    const auto* record = reinterpret_cast<const unsigned char*>(&message);
    EXPECT_EQ(std::memcmp(record + 16 + 3756, meta, sizeof meta), 0);
    int32_t size;
    // The size follows the meta data directly: 3756 + 344 = 4100, counted from the end of the
    // 16-byte header.
    std::memcpy(&size, record + 16 + 4100, 4);
    EXPECT_EQ(size, 999);

    const int32_t format1 = 1;
    std::memcpy(meta, &format1, 4);
    ASSERT_EQ(GetID(2, "pay", "card", message, reinterpret_cast<const char*>(meta), 999), 0);
    // Any trace of a format other than 101 is left out: both the format and the size read zero,
    // although the caller gave 999.
    EXPECT_EQ(message.messages.getid.meta_data.format, 0);
    EXPECT_EQ(message.messages.getid.data_size, 0);
}

// A buffer the caller sizes below a whole format-101 record ends right at
// an unreadable page: it is not read, and travels as no meta data.
TEST(Arm2Registration, GetIDReadsNoMoreThanTheCallerSizes)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    void* area = ::mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    // The first page stays writable and the second loses all access, so reading a single byte at
    // guard or beyond ends the test with a fault.
    char* guard = static_cast<char*>(area) + page;
    ASSERT_EQ(::mprotect(guard, static_cast<size_t>(page), PROT_NONE), 0);
    const int32_t format101 = 101;
    // The sizes sit around two borders: 3 and 4 around the format word, 343 and 344 around the
    // whole record. Size 0 makes data point at the unreadable page itself.
    for (int size : {0, 3, 4, 343, 344}) {
        SCOPED_TRACE(size);
        char* data = guard - size;
        std::memset(data, 0x5A, static_cast<size_t>(size));
        // With fewer than four bytes there is no room for the format word, so it is written from
        // size 4 upwards.
        if (size >= 4) {
            std::memcpy(data, &format101, 4);
        }
        TArmMessage message;
        ASSERT_EQ(GetID(2, "pay", "card", message, data, size), 0);
        if (size < 344) {
            EXPECT_EQ(message.messages.getid.meta_data.format, 0);
            EXPECT_EQ(message.messages.getid.data_size, 0);
        } else {
            EXPECT_EQ(std::memcmp(&message.messages.getid.meta_data, data, 344), 0);
            EXPECT_EQ(message.messages.getid.data_size, 344);
        }
    }
    ::munmap(area, static_cast<size_t>(2 * page));
}

// Charsets remembered per application, instance and transaction, and the
// expected-codeset converter with its ICU set-up.
#include <unicode/umachine.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/core/CCharsetCache.h"
#include "librespmeter/core/ExpectedCodeset.h"
#include "engine/model/TArmMessage.h"

namespace {

// Exercises two pieces of process-wide state: the charset remembered for each application,
// instance and transaction, and the single expected-codeset converter. A charset is added under an
// id or handle, looked up and removed, and a lookup that finds nothing gives 106. The converter
// tests open, use and free the one converter, and each must free it for the next to start from
// none.
arm_id_t ID(unsigned char b)
{
    arm_id_t id;
    std::memset(&id, b, sizeof id);
    // All ids share this first byte and differ in the others, so ID(7) and ID(8) are told apart
    // only by a comparison that goes past it.
    id.id_u.uint8[0] = 0x42;
    return id;
}

TEST(CharsetCache, RegisteredAppsKeepTheirFirstCharsetUntilRemoved)
{
    const arm_id_t app = ID(7);
    EXPECT_EQ(CCharsetCache::getRegisteredAppCharset(app), 106);  // no cache yet
    CCharsetCache::addRegisteredApp(app, 1014);
    EXPECT_EQ(CCharsetCache::getRegisteredAppCharset(app), 1014);
    EXPECT_EQ(CCharsetCache::getRegisteredAppCharset(ID(8)), 106);
    CCharsetCache::removeRegisteredApp(app);
    EXPECT_EQ(CCharsetCache::getRegisteredAppCharset(app), 106);
    EXPECT_EQ(CCharsetCache::RegisteredAppCount(), 0);
}

TEST(CharsetCache, StartedAppsAndTransactionsByHandle)
{
    // Handles are signed keys: -5 and 5 are two separate instances with their own charsets.
    CCharsetCache::addStartedApp(-5, 3);
    CCharsetCache::addStartedApp(5, 1013);
    EXPECT_EQ(CCharsetCache::getStartedAppCharset(-5), 3);
    EXPECT_EQ(CCharsetCache::getStartedAppCharset(5), 1013);
    CCharsetCache::removeStartedApp(5);
    EXPECT_EQ(CCharsetCache::getStartedAppCharset(5), 106);

    CCharsetCache::addStartedTrans(ARM4_NOT_MEASURED_HANDLE, 3);  // never cached
    // A count of -1 means no cache has been created, unlike the 0 at the end, which is a cache
    // that has been emptied.
    EXPECT_EQ(CCharsetCache::StartedTransactionCount(), -1);
    CCharsetCache::addStartedTrans(99, 1014);
    EXPECT_EQ(CCharsetCache::getStartedTransactionCharset(99), 1014);
    EXPECT_EQ(CCharsetCache::getStartedTransactionCharset(ARM4_NOT_MEASURED_HANDLE), 106);
    CCharsetCache::removeStartedTransaction(99);
    EXPECT_EQ(CCharsetCache::StartedTransactionCount(), 0);
}

TEST(ExpectedCodeset, ICUDataIsSetToTheProductDirectoryOverAnyOtherValue)
{
    ::setenv("VAKT_SYSROOT", "/tmp/no-such-root", 1);
    ::setenv("ICU_DATA", "/somewhere/else", 1);
    EXPECT_EQ(ensure_ICU_DATA_EnvVarSet(true), 0);
    EXPECT_STREQ(std::getenv("ICU_DATA"), "/tmp/no-such-root/var/norvale/kestrana/common/KQX/icudata");
    ::unsetenv("VAKT_SYSROOT");
}

TEST(ExpectedCodeset, OneConverterPerProcessAndBoundedConversions)
{
    EXPECT_EQ(GetExpectedCodeset(), nullptr);
    ASSERT_EQ(SetExpectedCodeset("ISO-8859-1"), 0);
    // Copies the name, so the comparison after the refused call does not depend on the pointer
    // returned here.
    const std::string name = GetExpectedCodeset();
    // While a converter is open a second set is refused with -3004, and the first codeset stays in
    // force.
    EXPECT_EQ(SetExpectedCodeset("UTF-8"), -3004);
    EXPECT_EQ(std::string(GetExpectedCodeset()), name);

    UChar work[64];
    char out[64];
    ASSERT_EQ(ConvertStrUTF8("caf\xE9", 64, work, out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // Five bytes would be needed: the last character does not fit in four.
    std::memset(out, 0x5A, sizeof out);
    // The size counts the terminator, so 5 leaves four bytes of text. The accented letter needs
    // bytes four and five and is dropped whole.
    ASSERT_EQ(ConvertStrUTF8("caf\xE9", 5, work, out), 0);
    EXPECT_STREQ(out, "caf");

    FreeIntlICUConverter();
    EXPECT_EQ(GetExpectedCodeset(), nullptr);
    // A conversion without a converter opens the default one.
    ASSERT_EQ(ConvertStrUTF8("plain", 64, work, out), 0);
    EXPECT_STREQ(out, "plain");
    FreeIntlICUConverter();
}

TEST(ExpectedCodeset, TheLoadTestToolIsKnownByItsNamePrefix)
{
    EXPECT_TRUE(isXJTAppName("Norvale Plorin Load Test Tool"));
    // Text after the known name is accepted, but a name shorter than the prefix is not.
    EXPECT_TRUE(isXJTAppName("Norvale Plorin Load Test Tool v2"));
    EXPECT_FALSE(isXJTAppName("Norvale Plorin Load Test"));
    EXPECT_FALSE(isXJTAppName(nullptr));
}

}  // namespace

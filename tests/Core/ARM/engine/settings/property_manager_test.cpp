/*
 * Tests the layer that puts the value table between the property file and its readers, with the
 * parameter list and the trace mask converter beside it. A read takes the stored text, checks it
 * against its row and hands back either the value or the caller's default; a refused value is
 * replaced in the file as well. GetSetValue also writes the default for a missing key, while
 * GetValue leaves such a file alone. The reasons for a refusal go to the engine log, so the
 * fixture opens it before each test and closes it afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/settings/CEUParameter.h"
#include "engine/settings/CEUPropertyConverter.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/settings/CfgFile.h"
#include "util/log/CzelLog.h"
#include "util/log/VAKTLog.h"

namespace {

// A private engine root whose property file the manager uses, and the
// engine log the manager and the validator write to.
class PropertyManager : public ::testing::Test {
protected:
    // A failure here is fatal and keeps the test body from running without a log.
    void SetUp() override { ASSERT_EQ(VAKTLogInit(Log().c_str(), 5000000, 3, 127), 0); }
    // Runs before dir is destroyed, so the log is closed while its directory object still exists.
    void TearDown() override { VAKTLogDeinit(); }
    std::string Log() const { return dir.Root() + "/vakt_engine.log"; }
    void Put(const std::string& text) { ModelTestDir::Write(dir.PropertyFile(), text); }
    std::string Now() const { return ModelTestDir::Read(dir.PropertyFile()); }

    ModelTestDir dir;
};

}  // namespace

// For each kind of row: a value in range is kept, one out of range or not
// of its kind is replaced by the default in the file too, a missing one gets
// the default written.
TEST_F(PropertyManager, GetSetValueWritesTheDefaultBackForEveryRule) {
    // The value handed back and the line in the file are checked apart because they can differ: a
    // stored TRUE is returned as "true", but its line is not rewritten. A default is returned and
    // written in the case the caller gave, as ALL_ENGINE shows. A key without a row is treated
    // like a refused value, so its stored "false" gives way to the default "true".
    struct Case {
        const char* what;
        const char* section;
        const char* key;
        const char* stored;  // null: no such line
        const char* dflt;
        const char* value;   // handed back
        const char* line;    // the key's line in the file afterwards
    } cases[] = {
        {"number in range", "ENGINE::INTERNALS", "IPCAppToEngSize", "4000", "250", "4000", "IPCAppToEngSize=4000"},
        {"number out of range", "ENGINE::INTERNALS", "IPCAppToEngSize", "5001", "250", "250", "IPCAppToEngSize=250"},
        {"number that is no number", "ENGINE::INTERNALS", "IPCAppToEngSize", "lots", "250", "250", "IPCAppToEngSize=250"},
        {"number missing", "ENGINE::INTERNALS", "IPCAppToEngSize", nullptr, "250", "250", "IPCAppToEngSize=250"},
        {"time in range", "ENGINE::CLEANUP", "ApplicationTimeout", "12:30", "168:00", "12:30", "ApplicationTimeout=12:30"},
        {"time out of range", "ENGINE::CLEANUP", "ApplicationTimeout", "700:00", "168:00", "168:00", "ApplicationTimeout=168:00"},
        {"time that is no time", "ENGINE::CLEANUP", "ApplicationTimeout", "noon", "168:00", "168:00", "ApplicationTimeout=168:00"},
        {"time missing", "ENGINE::CLEANUP", "ApplicationTimeout", nullptr, "168:00", "168:00", "ApplicationTimeout=168:00"},
        {"string in capitals", "ENGINE::CORRELATION", "GenerateCorrelator", "TRUE", "true", "true", "GenerateCorrelator=TRUE"},
        {"string not allowed", "ENGINE::CORRELATION", "GenerateCorrelator", "maybe", "true", "true", "GenerateCorrelator=true"},
        {"names combined", "ENGINE::LOG", "LogComponents", "command.armserver", "ALL_ENGINE", "command.armserver", "LogComponents=command.armserver"},
        {"name that must stand alone", "ENGINE::LOG", "LogComponents", "ALL_ENGINE.NONE", "ALL_ENGINE", "ALL_ENGINE", "LogComponents=ALL_ENGINE"},
        {"free text", "ENGINE::LOG", "FileName", "my.log", "vakt_engine.log", "my.log", "FileName=my.log"},
        {"free text not UTF-8", "ENGINE::LOG", "FileName", "a\xff\xfe.log", "vakt_engine.log", "vakt_engine.log", "FileName=vakt_engine.log"},
        {"key without a row", "ENGINE::INTERNALS", "IPCAppToEngDestroy", "false", "true", "true", "IPCAppToEngDestroy=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The neighbours "other" and [Next] must come through unchanged. With the key's line last
        // in its section, a replaced line and an added one end up in the same place, so one
        // expected text serves both.
        const std::string before = std::string("[") + c.section + "]\nother=1\n" +
                                   (c.stored ? std::string(c.key) + "=" + c.stored + "\n" : "") + "[Next]\nx=1\n";
        Put(before);
        // Filled beforehand so that a call that leaves the buffer alone is noticed.
        char value[256] = "garbage";
        // The result is 0 even when the default was used, so a caller cannot tell from it that a
        // stored value was refused.
        EXPECT_EQ(CEUPropertyManager::GetSetValue(c.section, c.key, value, c.dflt), 0);
        EXPECT_STREQ(value, c.value);
        const std::string after = std::string("[") + c.section + "]\nother=1\n" + c.line + "\n[Next]\nx=1\n";
        EXPECT_EQ(Now(), after);
    }
    EXPECT_NE(ModelTestDir::Read(Log()).find("ValidateNumber - This number is NOT valid: 5001"), std::string::npos);
    EXPECT_NE(ModelTestDir::Read(Log()).find("[ENGINE::LOG] [FileName] of the property file is not UTF-8"),
              std::string::npos);
}

TEST_F(PropertyManager, GetValueWritesOnlyARejectedValue) {
    const std::string file = "[ENGINE::LOG]\nFileMaxSize=50\n";
    Put(file);
    char value[256];
    // A missing key is reported and the default handed back, but the file stays as it was.
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "LogComponents", value, "ALL_ENGINE"), CFG_KEY_NOT_FOUND);
    EXPECT_STREQ(value, "ALL_ENGINE");
    EXPECT_EQ(Now(), file);
    // The stored 50 is below the row's lower limit. The default replaces it in the file, and the
    // call then counts as a success.
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "FileMaxSize", value, "5000000"), 0);
    EXPECT_STREQ(value, "5000000");
    EXPECT_EQ(Now(), "[ENGINE::LOG]\nFileMaxSize=5000000\n");

    bool on = false;
    Put("[ENGINE::COLLECTION]\nInstanceLogging=TRUE\nSummarizationOn=sometimes\n");
    // The default is false, so true can only come from the stored TRUE.
    EXPECT_EQ(CEUPropertyManager::GetBool("ENGINE::COLLECTION", "InstanceLogging", &on, false), 0);
    EXPECT_TRUE(on);
    // The variable still holds true from the call before, so false shows that the default was put
    // in for "sometimes".
    EXPECT_EQ(CEUPropertyManager::GetBool("ENGINE::COLLECTION", "SummarizationOn", &on, false), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(CEUPropertyManager::GetSetBool("ENGINE::CORRELATION", "GenerateCorrelator", &on, true), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(CEUPropertyManager::SetBool("ENGINE::COLLECTION", "InstanceLogging", false), 0);
    EXPECT_EQ(CEUPropertyManager::DeleteValue("ENGINE::COLLECTION", "SummarizationOn"), 0);
    // The deleted key is gone, and the section that GetSetBool needed was added at the end of the
    // file.
    EXPECT_EQ(Now(), "[ENGINE::COLLECTION]\nInstanceLogging=false\n[ENGINE::CORRELATION]\nGenerateCorrelator=true\n");
}

// Damaged files: the engine reads defaults, logs why, and the file it
// leaves behind reads back.
TEST_F(PropertyManager, DamagedFilesGiveDefaults) {
    // The array keeps the zero byte inside the text. Its size less one gives the length without
    // the closing zero; building the string from the pointer alone would stop after 300.
    const char withNul[] = "[ENGINE::INTERNALS]\nIPCAppToEngSize=300\0junk\n";
    // The damage ranges from binary bytes to a title without its bracket, and in one text \xc3
    // opens a two-byte UTF-8 character that \x28 cannot complete. The first literal is split after
    // \x7f because the E that follows would be read as another hex digit.
    struct {
        std::string text;
        bool sound;  // nothing CheckFile can see
    } damaged[] = {
        {std::string("\x7f" "ELF\x02\x01\x00\x00garbage\xff\xfe\x00\x01", 18) + std::string(3000, '\xaa'), false},
        {"[ENGINE::INTER", false},
        {"[ENGINE::INTERNALS]\nIPCAppToEngSize=2", true},  // cut short: the table refuses 2
        {"[ENGINE::INTERNALS]\nIPCAppToEngSize=\xc3\x28\n", false},
        {std::string(withNul, sizeof withNul - 1), false},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(::testing::PrintToString(d.text.substr(0, 40)));
        Put(d.text);
        // Has to come before GetSetValue, which may rewrite the file and so remove the damage.
        EXPECT_EQ(CEUPropertyManager::CheckFile(), d.sound);
        char value[256];
        // The text with the zero byte still yields its 300, which stands before that byte and is
        // in range. The others fall back to 250.
        const char* expected = d.text.find("=300") != std::string::npos ? "300" : "250";
        EXPECT_EQ(CEUPropertyManager::GetSetValue("ENGINE::INTERNALS", "IPCAppToEngSize", value, "250"), 0);
        EXPECT_STREQ(value, expected);
        char again[256];
        // Reads the file directly, past the table and its default, so the value must really be
        // stored there.
        EXPECT_EQ(CFG_GetValue(dir.PropertyFile().c_str(), "ENGINE::INTERNALS", "IPCAppToEngSize", again,
                               sizeof again),
                  0);
        EXPECT_STREQ(again, expected);
    }
    EXPECT_NE(ModelTestDir::Read(Log()).find("is damaged"), std::string::npos);
    // An empty line at the end is no damage.
    Put("[ENGINE::INTERNALS]\nIPCAppToEngSize=250\n\n");
    EXPECT_TRUE(CEUPropertyManager::CheckFile());
}

TEST_F(PropertyManager, LoadParagraphHandsOutTheSectionInReverse) {
    Put("[A]\nOne=1\nTwo=Zwei\n[B]\nthree=3\n");
    TzelSortedList<CEUParameter> list;
    EXPECT_EQ(CEUPropertyManager::LoadParagraph("a", list), 0);
    // Stops the test here if the count is wrong, since the steps below rely on two entries.
    ASSERT_EQ(list.NumOfItem(), 2u);
    CEUParameter p;
    ASSERT_EQ(list.First(p), 0);
    EXPECT_STREQ(p.GetName(), "two");
    EXPECT_STREQ(p.GetValue(), "zwei");
    ASSERT_EQ(list.Next(p), 0);
    EXPECT_STREQ(p.GetName(), "one");
    // The list still holds two entries at this point; a failed load must empty it, not leave the
    // old section in place.
    EXPECT_EQ(CEUPropertyManager::LoadParagraph("missing", list), CFG_SECTION_NOT_FOUND);
    EXPECT_EQ(list.NumOfItem(), 0u);

    CEUParameter a, b, none;
    a.SetName("Key");
    b.SetName("KEY");
    b.SetValue("v");
    // Equality rests on the name without regard to case: one has no value and the other has "v",
    // yet they are equal. Two parameters without a name are equal as well, but one without a name
    // differs from one that has it.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != none);
    EXPECT_TRUE(none == CEUParameter());
    // Self-assignment must not lose the name, as it would if the old text were freed before being
    // copied.
    a = a;
    EXPECT_STREQ(a.GetName(), "Key");
    a = b;
    EXPECT_STREQ(a.GetValue(), "v");
}

TEST(PropertyConverter, ComponentMasksAndTheirNames) {
    CEUPropertyConverter c;
    // "collection" stands for two bits, 0x20 and 0x08, so it gives 0x28. Several names are joined
    // by or, and unknown ones add nothing. The converter is looser than the table: it turns
    // ALL_ENGINE.NONE into 0x7F, although the table refuses that text.
    struct {
        const char* text;
        long mask;
    } values[] = {{"command.ARMSERVER", 0x03}, {"collection", 0x28}, {"ALL_ENGINE.NONE", 0x7F},
                  {" Aggregator . correlator ", 0x44}, {"nothing.known", 0}, {nullptr, 0}};
    for (const auto& v : values) EXPECT_EQ(c.TraceComponentValue(v.text), v.mask) << (v.text ? v.text : "null");
    // The way back goes bit by bit, so 0x28 prints COLLECTION twice. Bit 0x10 has no name of its
    // own: alone it gives NONE, and without it 0x6F is spelled out instead of becoming ALL_ENGINE.
    struct {
        long mask;
        const char* text;
    } names[] = {{0x03, "COMMAND.ARMSERVER"}, {0x7F, "ALL_ENGINE"}, {0, "NONE"}, {0x10, "NONE"},
                 {0x28, "COLLECTION.COLLECTION"}, {0x6F, "AGGREGATOR.COMMAND.ARMSERVER.CORRELATOR.COLLECTION.COLLECTION"}};
    for (const auto& n : names) {
        // The call gets no size, so the buffer must fit the longest text. The names for 0x6F take
        // 61 characters and the closing zero.
        char text[64];
        c.TraceComponentToString(n.mask, text);
        EXPECT_STREQ(text, n.text) << n.mask;
    }
}

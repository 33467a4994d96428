/*
 * Tests the reading and editing of text files made of sections and keys, both through the CFG
 * functions and through the manager, which adds a fixed file name and defaults. Each test works in
 * a directory object of its own, and the edit tests compare the whole text afterwards, so that a
 * line changed by accident shows up too. Reads hand values back in lower case, while edits write
 * the text as given. Edits go through a temporary file in the same directory, which is why a
 * failed or killed edit can leave the original whole.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/settings/CfgFile.h"

namespace {

class PropertyFile : public ::testing::Test {
protected:
    // An empty result can mean an empty value or a failed read, so a test that has to tell them
    // apart passes rc. The buffer is looked at only after a result of 0, because it starts
    // uninitialised.
    std::string Get(const char* section, const char* key, int* rc = nullptr) {
        char value[256];
        int r = CFG_GetValue(path.c_str(), section, key, value, sizeof value);
        if (rc) *rc = r;
        return r == 0 ? value : "";
    }
    void Put(const std::string& text) { ModelTestDir::Write(path, text); }
    std::string Now() { return ModelTestDir::Read(path); }

    ModelTestDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = dir.Root() + "/wvd/test.cfg";
};

}  // namespace

TEST_F(PropertyFile, ReadsSectionsAndKeysWithoutRegardToCase) {
    // The odd lines must neither end the section nor hide later keys: one has no key before the
    // "=", one has no "=" at all, and "x=" is a key with an empty value. The title and its key
    // carry spaces that the lookup has to ignore.
    Put("top=no\n[ engine::log ]\n  LogComponents = ALL_ENGINE \n=x\nnoequals\nx=\n[Other]\nLogComponents=b\n");
    EXPECT_EQ(Get("ENGINE::LOG", "logcomponents"), "all_engine");
    int rc = 0;
    EXPECT_EQ(Get("ENGINE::LOG", "x", &rc), "");
    EXPECT_EQ(rc, 0);
    Get("ENGINE::LOG", "noequals", &rc);
    EXPECT_EQ(rc, CFG_KEY_NOT_FOUND);
    Get("NOPE", "x", &rc);
    EXPECT_EQ(rc, CFG_SECTION_NOT_FOUND);
    EXPECT_EQ(Get("other", "LOGCOMPONENTS"), "b");
    // Four bytes cannot hold the ten characters of the value and its end, so the read must fail
    // instead of handing back a cut value.
    char small[4];
    EXPECT_EQ(CFG_GetValue(path.c_str(), "ENGINE::LOG", "LogComponents", small, sizeof small),
              CFG_BUFFER_TOO_SMALL);
    EXPECT_EQ(CFG_GetValue(path.c_str(), nullptr, "k", small, sizeof small), CFG_BAD_PARAMETER);
    EXPECT_EQ(CFG_SetValue(path.c_str(), "S", std::string(254, 'k').c_str(), "v"), CFG_BAD_PARAMETER);
}

TEST_F(PropertyFile, EditsKeepTheRestOfTheFile) {
    // Expected texts are spelled out in full, because the details matter. An equal value in other
    // case leaves the old spelling, but a new value replaces the whole line, so the key becomes
    // "K" as the caller wrote it. Spaces around a key and value are dropped before writing. A key
    // added to [A] lands directly above [B], below the two empty lines, and the empty line after
    // [B] is not carried over.
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"new section after a last line without newline", "[A]\nk=v", "B", "n", "1",
         "[A]\nk=v\n[B]\nn=1\n"},
        {"same value in other case leaves the file", "[A]\nk=true\n", "A", "k", "TRUE",
         "[A]\nk=true\n"},
        {"new value rewrites the line in place", "[A]\nj=1\nk=true\nl=2\n", "A", "K", "false",
         "[A]\nj=1\nK=false\nl=2\n"},
        {"new key goes before the next title", "[A]\nk=1\n\n\n[B]\n\nb=2\n", "A", "n", "3",
         "[A]\nk=1\n\n\nn=3\n[B]\nb=2\n"},
        {"new key at the end of the last section", "[A]\nk=1", "a", " n ", " 3 ", "[A]\nk=1\nn=3\n"},
        {"missing file", "", "S", "k", "v", "[S]\nk=v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        EXPECT_EQ(CFG_SetValue(path.c_str(), c.section, c.key, c.value), 0);
        EXPECT_EQ(Now(), c.after);
    }
    struct stat st;
    // After the edits no temporary file may be left beside the real one.
    ASSERT_EQ(::stat((dir.Root() + "/wvd/vakt_temp.cfg").c_str(), &st), -1);
}

// The engine's defaults at start: what the file lacks is added in one
// rewrite, what it has stays, and a file that lacks nothing is not rewritten.
TEST_F(PropertyFile, MissingSettingsGoInOneRewrite) {
    Put("[A]\nk=kept\n");
    // The entry for B stands between two for A on purpose: "o" must still land in the existing
    // [A], next to "n", and not in a second [A] at the end.
    const std::vector<CFG_Setting> defaults = {{"A", "k", "default"}, {"A", "n", "1"}, {"B", "m", "2"}, {"A", "o", "3"}};
    EXPECT_EQ(CFG_SetMissingValues(path.c_str(), defaults), 0);
    EXPECT_EQ(Now(), "[A]\nk=kept\nn=1\no=3\n[B]\nm=2\n");
    // Equal text would not prove that nothing was written. A file put in place of the old one has
    // another inode number, so an unchanged number shows that the old file is still there.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(CFG_SetMissingValues(path.c_str(), defaults), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten though nothing lacked";
    EXPECT_EQ(CFG_SetMissingValues(path.c_str(), {{"A", "bad", "two\nlines"}}), CFG_BAD_PARAMETER);
    EXPECT_EQ(Now(), "[A]\nk=kept\nn=1\no=3\n[B]\nm=2\n");
}

TEST_F(PropertyFile, LongLinesAreReadInPieces) {
    std::string value(300, 'v');
    Put("[A]\nk=" + value + "\n");
    int rc = 0;
    // A piece holds 255 characters: "k=" takes two, which leaves 253 for the value. The other 47
    // form a piece without "=", so they make no key, and the read still reports success.
    EXPECT_EQ(Get("A", "k", &rc), std::string(253, 'v'));
    EXPECT_EQ(rc, 0);
    // The 255 characters fill one piece exactly and leave the newline for the next. That lone
    // newline must not end the section, or "z" would not be found.
    Put("[A]\nother=1\n" + std::string(255, 'x') + "\nz=2\n");
    EXPECT_EQ(Get("A", "z"), "2");
}

TEST_F(PropertyFile, ManagerUsesTheEngineFileAndDefaults) {
    char value[256];
    // The default is handed back along with the error code, so the caller has a usable value
    // either way. No buffer size is passed, so the caller must supply enough room.
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "FileName", value, "dflt"),
              CFG_SECTION_NOT_FOUND);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(ModelTestDir::Read(dir.PropertyFile()), "");  // a read writes nothing
    EXPECT_EQ(CEUPropertyManager::SetValue("ENGINE::LOG", "FileName", "Val"), 0);
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "FileName", value, "dflt"), 0);
    EXPECT_STREQ(value, "val");
    // The caller owns the returned name and frees it with delete[]. The double slash is harmless,
    // as the system treats it as one.
    char* name = CEUPropertyManager::ComputeNameFile();
    EXPECT_EQ(std::string(name), dir.Root() + "//wvd/vakt_ep.cfg");
    delete[] name;
    struct stat st;
    ASSERT_EQ(::stat(dir.PropertyFile().c_str(), &st), 0);
    // The mask removes the file type bits. What remains is read and write for the owner, read for
    // the group and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PropertyFile, NumbersAndBooleans) {
    Put("[N]\nletters=abc\nnum= -42 \nzero=0\nhuge=99999999999999999999999\nyes= TRUE \nno=False\nodd=maybe\n");
    const char* f = path.c_str();
    // Starts at 7 so that the 0 below is seen to come from the call. The plain read turns text
    // without digits into 0 and reports success; CFG_GetSetLongValue reports the same text as no
    // number, yet accepts a real "0".
    long n = 7;
    EXPECT_EQ(CFG_GetLongValue(f, "N", "letters", &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CFG_GetLongValue(f, "N", "num", &n), 0);
    EXPECT_EQ(n, -42);
    EXPECT_EQ(CFG_GetLongValue(f, "N", "huge", &n), CFG_NUMBER_AT_LIMIT);
    n = 5;
    EXPECT_EQ(CFG_GetSetLongValue(f, "N", "letters", &n), CFG_NOT_A_NUMBER);
    EXPECT_EQ(CFG_GetSetLongValue(f, "N", "zero", &n), 0);
    EXPECT_EQ(n, 0);
    // For a missing key the variable serves as the default: 12 is written to the file and stays in
    // n.
    n = 12;
    EXPECT_EQ(CFG_GetSetLongValue(f, "N", "fresh", &n), 0);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(Get("N", "fresh"), "12");
    int b = 9;
    EXPECT_EQ(CFG_GetBoolValue(f, "N", "yes", &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(CFG_GetBoolValue(f, "N", "no", &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(CFG_GetBoolValue(f, "N", "odd", &b), CFG_NOT_A_BOOLEAN);
    b = 2;
    EXPECT_EQ(CFG_GetSetBoolValue(f, "N", "odd", &b), CFG_NOT_A_BOOLEAN);
    b = 1;
    EXPECT_EQ(CFG_GetSetBoolValue(f, "N", "newflag", &b), 0);
    EXPECT_EQ(Get("N", "newflag"), "true");
    const std::string before = Now();
    EXPECT_EQ(CFG_SetBoolValue(f, "N", "yes", 2), CFG_NOT_A_BOOLEAN);
    EXPECT_EQ(Now(), before);
    EXPECT_EQ(CFG_SetLongValue(f, "N", "num", -7), 0);
    EXPECT_EQ(Get("N", "num"), "-7");
}

TEST_F(PropertyFile, DeleteAndLoadSection) {
    Put("[A]\nk=1\n\nx=2\nk=3\n[B]\nk=4\n");
    // "k" occurs twice in [A] and once in [B], so a deletion that ran past its first match would
    // show.
    EXPECT_EQ(CFG_DeleteValue(path.c_str(), "a", "K"), 0);
    EXPECT_EQ(Now(), "[A]\n\nx=2\nk=3\n[B]\nk=4\n");  // the first line only, empty lines kept
    EXPECT_EQ(CFG_DeleteValue(path.c_str(), "A", "nope"), CFG_KEY_NOT_FOUND);
    EXPECT_EQ(CFG_DeleteValue(path.c_str(), "C", "k"), CFG_SECTION_NOT_FOUND);

    // 65 keys are one more than the 64 a CFG_Section takes. The load reports this but still fills
    // in the first 64, key0 to key63.
    std::string many = "[M]\n";
    for (int i = 0; i < 65; ++i) many += "Key" + std::to_string(i) + "=Value" + std::to_string(i) + "\n";
    Put(many + "[After]\nz=1\n");
    auto section = std::make_unique<CFG_Section>();
    EXPECT_EQ(CFG_LoadSection(path.c_str(), "m", section.get()), CFG_BUFFER_TOO_SMALL);
    EXPECT_EQ(section->count, 64);
    EXPECT_STREQ(section->properties[63].key, "key63");
    EXPECT_STREQ(section->properties[63].value, "value63");
    EXPECT_EQ(CFG_LoadSection(path.c_str(), "After", section.get()), 0);
    EXPECT_EQ(section->count, 1);
    EXPECT_EQ(CFG_LoadSection(path.c_str(), "none", section.get()), CFG_SECTION_NOT_FOUND);
    // A failed load sets the count back to 0, so entries of the section loaded before are not
    // taken for current ones.
    EXPECT_EQ(section->count, 0);
}

TEST_F(PropertyFile, RefusedTextsAndFailedRewrites) {
    Put("[A]\nk=1\n");
    const std::string before = Now();
    // A line break would write a line (a section, a key) of its own.
    EXPECT_EQ(CFG_SetValue(path.c_str(), "A", "k", "2\n[Evil]\nx=1"), CFG_BAD_PARAMETER);
    EXPECT_EQ(CFG_SetValue(path.c_str(), "A\r\n[B", "k", "2"), CFG_BAD_PARAMETER);
    EXPECT_EQ(CFG_SetValue(path.c_str(), std::string(254, 's').c_str(), "k", "2"), CFG_BAD_PARAMETER);
    EXPECT_EQ(CFG_SetValue(path.c_str(), "A", "k", std::string(254, 'v').c_str()), CFG_BAD_PARAMETER);
    EXPECT_EQ(Now(), before);
    // The temporary file cannot be made: the write is reported, the file stays.
    ASSERT_EQ(::mkdir((dir.Root() + "/wvd/vakt_temp.cfg").c_str(), 0750), 0);
    // A directory now has the temporary file's name, so that file cannot be opened for writing.
    EXPECT_EQ(CFG_SetValue(path.c_str(), "A", "k", "2"), CFG_EDIT_FAILED);
    EXPECT_EQ(CFG_DeleteValue(path.c_str(), "A", "k"), CFG_EDIT_FAILED);
    EXPECT_EQ(Now(), before);
    ::rmdir((dir.Root() + "/wvd/vakt_temp.cfg").c_str());
    // A read of a missing file makes it empty; one in a missing directory fails.
    std::string fresh = dir.Root() + "/wvd/fresh.cfg";
    char value[16];
    EXPECT_EQ(CFG_GetValue(fresh.c_str(), "A", "k", value, sizeof value), CFG_SECTION_NOT_FOUND);
    EXPECT_EQ(ModelTestDir::Read(fresh), "");
    std::string nowhere = dir.Root() + "/no/such/dir/x.cfg";
    EXPECT_EQ(CFG_GetValue(nowhere.c_str(), "A", "k", value, sizeof value), CFG_OPEN_FAILED);
    EXPECT_EQ(CFG_SetValue(nowhere.c_str(), "A", "k", "v"), CFG_OPEN_FAILED);
}

// A writer killed at any point of its rewrites leaves the old or the new
// file whole, never a mix or a cut.
TEST_F(PropertyFile, KilledWriterLeavesAWholeFile) {
    // The 80 lines make a file of about 16 KB, and a cut or mixed file would differ from both
    // versions. Each line stays below the 255 characters of one piece.
    std::string body;
    for (int i = 0; i < 80; ++i) body += "key" + std::to_string(i) + "=" + std::string(200, 'a' + i % 26) + "\n";
    const std::string versionA = "[S]\n" + body + "flip=a\n";
    const std::string versionB = "[S]\n" + body + "flip=b\n";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Restores the start for this round. A temporary file left by the writer killed before
        // must not stop the new one.
        Put(versionA);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (long i = 0;; ++i) {
                // The value has to alternate, since writing an equal one would leave the file
                // alone. The child leaves through _exit, which skips the exit handlers it
                // inherited from the test program.
                if (CFG_SetValue(path.c_str(), "S", "flip", i % 2 ? "a" : "b") != 0) ::_exit(3);
                // The byte goes out after write 0, 10, 20, 30 or 40, depending on the round, so
                // the kills fall at different moments.
                if (i == 10 * round) (void)!::write(ready[1], "x", 1);
            }
        }
        ::close(ready[1]);
        char c;
        // The parent has closed its own writing end, so a child that dies early makes this read
        // return 0 instead of blocking for ever.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        // Shows that the signal ended the child, and not its own exit with 3 after a failed write.
        EXPECT_TRUE(WIFSIGNALED(status));
        const std::string left = Now();
        EXPECT_TRUE(left == versionA || left == versionB) << left.size() << " bytes";
        EXPECT_TRUE(Get("S", "flip") == "a" || Get("S", "flip") == "b");
    }
}

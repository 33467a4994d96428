#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../model/ModelTestDir.h"
#include "CEUPropertyManager.h"
#include "CfgFile.h"

namespace {

class PropertyFile : public ::testing::Test {
protected:
    std::string Get(const char* section, const char* key, int* rc = nullptr) {
        char value[256];
        int r = CFG_GetValue(path.c_str(), section, key, value, sizeof value);
        if (rc) *rc = r;
        return r == 0 ? value : "";
    }
    void Put(const std::string& text) { ModelTestDir::Write(path, text); }
    std::string Now() { return ModelTestDir::Read(path); }

    ModelTestDir dir;
    std::string path = dir.Root() + "/wvd/test.cfg";
};

}  // namespace

TEST_F(PropertyFile, ReadsSectionsAndKeysWithoutRegardToCase) {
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
    char small[4];
    EXPECT_EQ(CFG_GetValue(path.c_str(), "ENGINE::LOG", "LogComponents", small, sizeof small),
              CFG_BUFFER_TOO_SMALL);
    EXPECT_EQ(CFG_GetValue(path.c_str(), nullptr, "k", small, sizeof small), CFG_BAD_PARAMETER);
    EXPECT_EQ(CFG_SetValue(path.c_str(), "S", std::string(254, 'k').c_str(), "v"), CFG_BAD_PARAMETER);
}

TEST_F(PropertyFile, EditsKeepTheRestOfTheFile) {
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
    ASSERT_EQ(::stat((dir.Root() + "/wvd/vakt_temp.cfg").c_str(), &st), -1);
}

TEST_F(PropertyFile, LongLinesAreReadInPieces) {
    std::string value(300, 'v');
    Put("[A]\nk=" + value + "\n");
    int rc = 0;
    EXPECT_EQ(Get("A", "k", &rc), std::string(253, 'v'));
    EXPECT_EQ(rc, 0);
    Put("[A]\nother=1\n" + std::string(255, 'x') + "\nz=2\n");
    EXPECT_EQ(Get("A", "z"), "2");
}

TEST_F(PropertyFile, ManagerUsesTheEngineFileAndDefaults) {
    char value[256];
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "FileName", value, "dflt"),
              CFG_SECTION_NOT_FOUND);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(ModelTestDir::Read(dir.PropertyFile()), "");  // a read writes nothing
    EXPECT_EQ(CEUPropertyManager::SetValue("ENGINE::LOG", "FileName", "Val"), 0);
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::LOG", "FileName", value, "dflt"), 0);
    EXPECT_STREQ(value, "val");
    char* name = CEUPropertyManager::ComputeNameFile();
    EXPECT_EQ(std::string(name), dir.Root() + "//wvd/vakt_ep.cfg");
    delete[] name;
    struct stat st;
    ASSERT_EQ(::stat(dir.PropertyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

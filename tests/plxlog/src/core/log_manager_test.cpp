// Log manager: registration, parent links, removal and applying chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plxlog/src/util/PLxStringGroup.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// The lookup registers a name that was not known yet, so asking for a parent can itself add an
// entry. The result "/" stands for no parent. Both the configuration and its parent are counted
// references and are released here.
std::string ParentOf(const char* name) {
    PLxObjCfg* cfg = PLxLogMgrGetCfg(name);
    PLxObjCfg* parent = PLxObjCfgGetParent(cfg);
    std::string result = parent ? PlxTake(PLxObjCfgGetName(parent)) : "/";
    PLxReleaseObjCfg(parent);
    PLxReleaseObjCfg(cfg);
    return result;
}

std::vector<std::string> ChildrenOf(const char* name) {
    std::vector<std::string> out;
    PLxObjCfg* cfg = PLxLogMgrGetCfg(name);
    for (PLxStringGroupLink* l = PLxObjCfgChildrenNames(cfg); l; l = PLxStringGroupIterNext(l))
        out.push_back(PlxTake(PLxStringGroupIterGet(l)));
    PLxReleaseObjCfg(cfg);
    return out;
}

// A lookup creates the entry, and the registry keeps a reference of its own, so the name stays
// registered after this release.
void Register(const char* name) { PLxReleaseObjCfg(PLxLogMgrGetCfg(name)); }

TEST(LogManager, LookupCreatesAndCountsReferences) {
    PlxToolkitSession toolkit;
    ASSERT_TRUE(toolkit.Opened());
    EXPECT_EQ(PLxLogMgrGetCfg("/"), nullptr);
    EXPECT_EQ(PLxLogMgrGetCfg(nullptr), nullptr);
    PLxObjCfg* cfg = PLxLogMgrGetCfg("fresh");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->refCount, 2u);  // registry and caller
    EXPECT_FALSE(PLxObjCfgIsFromFile(cfg));
    EXPECT_EQ(PLxObjCfgProperties(cfg), nullptr);
    PLxReleaseObjCfg(cfg);
    // Releasing the caller's reference leaves the registry's in place.
    EXPECT_TRUE(PLxLogMgrHasCfg("fresh"));
}

TEST(LogManager, ParentsAreTheNearestRegisteredPrefix) {
    PlxToolkitSession toolkit;
    ASSERT_TRUE(toolkit.Opened());
    Register("A");
    Register("A.B.C");
    EXPECT_EQ(ParentOf("A.B.C"), "A");
    Register("A.B");  // does not take A.B.C over
    EXPECT_EQ(ParentOf("A.B.C"), "A");
    EXPECT_EQ(ParentOf("A.B"), "A");
    // Children are listed in the order they were registered, not by name, so A.B.C comes before
    // the later A.B.
    EXPECT_EQ(ChildrenOf("A"), (std::vector<std::string>{"A.B.C", "A.B"}));

    // Registered before any prefix: the parent is found once one exists.
    Register("X.Y.Z");
    Register("X");
    PLxObjCfg* x = PLxLogMgrGetCfg("X");
    PLxSetObjCfgProp(x, "level", "WARN");
    PLxReleaseObjCfg(x);
    // X.Y.Z has no level of its own. The read has to find X, which was registered later, and take
    // WARN from there.
    PLxObjCfg* xyz = PLxLogMgrGetCfg("X.Y.Z");
    PLxBool found = 0;
    EXPECT_EQ(PlxTake(PLxGetObjCfgProp(xyz, "level", &found)), "WARN");
    EXPECT_TRUE(found);
    // The flag is still true from the read before, so the false checked next shows that the call
    // writes it when a property is missing.
    EXPECT_EQ(PLxGetObjCfgPropInt(xyz, "missing", &found), 0);
    EXPECT_FALSE(found);
    PLxReleaseObjCfg(xyz);
    EXPECT_EQ(ParentOf("X.Y.Z"), "X");
}

TEST(LogManager, RemovingHandsChildrenToTheParent) {
    PlxToolkitSession toolkit;
    ASSERT_TRUE(toolkit.Opened());
    Register("A");
    Register("A.B");
    Register("A.B.C");
    Register("A.B.D");
    // This reference keeps the record valid for the caller after the registry has let go of it.
    PLxObjCfg* ab = PLxLogMgrGetCfg("A.B");
    PLxLogMgrRemCfg(ab);
    EXPECT_FALSE(PLxLogMgrHasCfg("A.B"));
    PLxReleaseObjCfg(ab);
    EXPECT_EQ(ParentOf("A.B.C"), "A");
    // A takes over the children of A.B in their old order, and A.B itself is gone from the list.
    EXPECT_EQ(ChildrenOf("A"), (std::vector<std::string>{"A.B.C", "A.B.D"}));

    // Without a parent the children keep their old parent name.
    Register("T");
    Register("T.u");
    PLxObjCfg* t = PLxLogMgrGetCfg("T");
    PLxLogMgrRemCfg(t);
    PLxReleaseObjCfg(t);
    PLxObjCfg* tu = PLxLogMgrGetCfg("T.u");
    EXPECT_STREQ(tu->parentName, "T");
    PLxReleaseObjCfg(tu);
}

// A.B names no class, so the object can be made only if the class comes from A. A is applied first
// and A.B after it: the level goes from ERROR to INFO, while onlyA, which A.B does not set, stays.
TEST(LogManager, ApplyingSetsOutermostFirst) {
    PlxToolkitSession toolkit;
    ASSERT_TRUE(toolkit.Opened());
    PLxObjCfg* a = PLxLogMgrGetCfg("A");
    PLxSetObjCfgProp(a, "className", "plx_basiclogger");
    PLxSetObjCfgProp(a, "level", "ERROR");
    PLxSetObjCfgProp(a, "onlyA", "a");
    PLxObjCfg* ab = PLxLogMgrGetCfg("A.B");
    PLxSetObjCfgProp(ab, "level", "INFO");
    PLxReleaseObjCfg(ab);
    PLxReleaseObjCfg(a);
    PlxRef obj(PLxGetObject("A.B", nullptr));
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj.get()->level.load(), PLX_LEVEL_INFO);
    EXPECT_EQ(PlxTake(PLxGetObjProp(obj.get(), "onlyA", nullptr)), "a");
    // A missing object and the root name are both refused with false.
    EXPECT_FALSE(PLxLogMgrApplyCfg(nullptr, "A"));
    EXPECT_FALSE(PLxLogMgrApplyCfg(obj.get(), "/"));
}

}  // namespace

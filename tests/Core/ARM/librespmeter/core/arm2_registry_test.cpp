// The ids an ARM 2.0 application holds across engine restarts, against a
// scripted engine: registrations sent again once, mapped to the new ids, and
// ids of the new engine that another registration holds never handed out twice.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/core/CArm2Registry.h"
#include "util/debug/VaktErrors.h"

namespace {

// An engine that numbers applications and classes from its own start.
struct ScriptedEngine {
    int nextApp = 1, nextClass = 1;
    std::vector<std::string> apps, classes;  // by engine id - 1
    std::vector<std::string> sent;

    int Answer(const TArmMessage& m)
    {
        if (m.msg_type == ARM_INIT) {
            sent.push_back(std::string("init ") + m.messages.init.app_name);
            for (size_t i = 0; i < apps.size(); ++i)
                if (apps[i] == m.messages.init.app_name) return static_cast<int>(i) + 1;
            apps.push_back(m.messages.init.app_name);
            return nextApp++;
        }
        sent.push_back("getid " + std::to_string(m.messages.getid.app_id) + " " + m.messages.getid.tran_name);
        if (m.messages.getid.app_id < 1 || m.messages.getid.app_id > static_cast<int>(apps.size()))
            return static_cast<int>(VAKT_IDNOTVALID);
        classes.push_back(m.messages.getid.tran_name);
        return nextClass++;
    }
    void Restart() { *this = ScriptedEngine(); }
};

TArmInit Init(const char* name)
{
    TArmInit init;
    std::memset(&init, 0, sizeof init);
    std::strcpy(init.app_name, name);
    return init;
}

TArmGetID GetID(int32_t engineApp, const char* name)
{
    TArmGetID getid;
    std::memset(&getid, 0, sizeof getid);
    getid.app_id = engineApp;
    std::strcpy(getid.tran_name, name);
    return getid;
}

TEST(Arm2Registry, HeldIdsAreMappedToTheNewEnginesAfterARestart)
{
    ScriptedEngine engine;
    CArm2Registry registry([&](const TArmMessage& m) { return engine.Answer(m); });
    engine.apps = {"A"};
    engine.nextApp = 2;
    const int32_t appA = registry.AddApplication(1, Init("A"));
    ASSERT_EQ(appA, 1);
    const int32_t a1 = registry.AddClass(appA, 1, GetID(1, "a1"));
    const int32_t a2 = registry.AddClass(appA, 2, GetID(1, "a2"));
    ASSERT_EQ(a1, 1);
    ASSERT_EQ(a2, 2);
    EXPECT_EQ(registry.AddClass(appA, 1, GetID(1, "a1")), a1) << "the same class again keeps its id";

    // The new engine knows nothing; another application registers first and
    // is given the ids the first one holds.
    engine.Restart();
    engine.apps = {"B"};
    engine.nextApp = 2;
    const int32_t appB = registry.AddApplication(1, Init("B"));
    EXPECT_NE(appB, appA);
    EXPECT_EQ(registry.EngineApplication(appB), 1);
    const int32_t b1 = registry.AddClass(appB, engine.nextClass++, GetID(1, "b1"));
    EXPECT_NE(b1, a1);
    EXPECT_NE(b1, a2);
    engine.classes.push_back("b1");
    engine.sent.clear();

    // a2's start met "not valid": the application once, then the class.
    const int32_t a2Engine = registry.RegisterClassAgain(a2, registry.EngineClass(a2));
    EXPECT_EQ(engine.sent, (std::vector<std::string>{"init A", "getid 2 a2"}));
    EXPECT_EQ(a2Engine, 2);
    EXPECT_EQ(registry.EngineClass(a2), 2);
    EXPECT_EQ(registry.EngineApplication(appA), 2);
    // A second thread that met the same stale id takes the new one as it is.
    EXPECT_EQ(registry.RegisterClassAgain(a2, 2000), 2);
    EXPECT_EQ(registry.RegisterClassAgain(a1, registry.EngineClass(a1)), 3);
    EXPECT_EQ(engine.sent, (std::vector<std::string>{"init A", "getid 2 a2", "getid 2 a1"}));
    EXPECT_EQ(registry.EngineClass(b1), 1);
    // Ids never registered pass through as they are.
    EXPECT_EQ(registry.EngineClass(777), 777);
    EXPECT_EQ(registry.RegisterClassAgain(777, 777), static_cast<int32_t>(VAKT_IDNOTVALID));
}

}  // namespace

#include <gtest/gtest.h>

#include "tools/core/SvcState.h"
#include "tests/tools/core/ToolOutput.h"

namespace {

class CFakeManager : public CServiceEnumerator {
public:
    bool openFails = false;
    bool closeFails = false;
    TEnumResult result = TEnumResult::Listed;
    unsigned long enumError = 0;
    std::vector<TServiceRecord> services;
    int closes = 0;

    bool Open(unsigned long* error) override
    {
        *error = openFails ? 5 : 0;
        return !openFails;
    }
    TEnumResult Enumerate(std::vector<TServiceRecord>& out, unsigned long* error) override
    {
        *error = enumError;
        if (result == TEnumResult::Listed) {
            out = services;
        }
        return result;
    }
    bool Close(unsigned long* error) override
    {
        ++closes;
        *error = closeFails ? 6 : 0;
        return !closeFails;
    }
    std::string SystemMessage(unsigned long error) override { return "message " + std::to_string(error); }
};

int RunTool(CFakeManager& manager, const char* name, std::string& printed)
{
    CToolOutput out;
    const char* argv[] = {"svcstate", name, nullptr};
    const int rc = RunSvcState(name != nullptr ? 2 : 1, argv, manager, out.File());
    printed = out.Text();
    return rc;
}

TEST(SvcState, UsageWithoutArgument)
{
    CFakeManager manager;
    CToolOutput out, err;
    const char* argv[] = {"svcstate", nullptr};
    EXPECT_EQ(RunSvcState(1, argv, manager, out.File(), err.File()), 2);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "Usage  : svcstate <SERVICE_DISPLAY_NAME>\nExample: svcstate \"Kestrana Quelda Service\"\n");
    EXPECT_EQ(manager.closes, 0);
}

TEST(SvcState, StateOfTheExactlyNamedService)
{
    struct TCase {
        unsigned long state;
        const char* text;
    };
    const TCase cases[] = {
        {1, "The service is not running. \n"},       {2, "The service is starting. \n"},
        {3, "The service is stopping. \n"},          {4, "The service is running. \n"},
        {5, "The service continue is pending. \n"},  {6, "The service pause is pending. \n"},
        {7, "The service is paused. \n"},            {0x2A, "Unknown status: 0X2A\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.state);
        CFakeManager manager;
        manager.services = {{"Kestrana Quelda", 4}, {"Kestrana Quelda Service", c.state}, {"Kestrana Quelda Service", 1}};
        std::string printed;
        EXPECT_EQ(RunTool(manager, "Kestrana Quelda Service", printed), static_cast<int>(c.state));
        EXPECT_EQ(printed, c.text);
        EXPECT_EQ(manager.closes, 1);
    }
}

TEST(SvcState, OnlyAnExactMatchCounts)
{
    for (const char* name : {"kestrana quelda service", "Kestrana Quelda Servic", "Kestrana Quelda Service ", ""}) {
        SCOPED_TRACE(name);
        CFakeManager manager;
        manager.services = {{"Kestrana Quelda Service", 4}};
        std::string printed;
        EXPECT_EQ(RunTool(manager, name, printed), -1);
        EXPECT_EQ(printed, "The service was not found\n");
    }
}

TEST(SvcState, ManagerFailuresArePrintedNeverFatal)
{
    struct TCase {
        const char* what;
        bool openFails;
        TEnumResult result;
        bool closeFails;
        int code;
        const char* printed;
    };
    const TCase cases[] = {
        {"no service at all", false, TEnumResult::None, false, 0, ""},
        {"listing fails", false, TEnumResult::Failed, false, 0, "Error: message 87\n"},
        {"open fails, then the listing", true, TEnumResult::Failed, true, 0,
         "OpenSCManager failed (5)\nError: message 87\nError: message 6\n"},
        {"close fails after a match", false, TEnumResult::Listed, true, 4,
         "The service is running. \nError: message 6\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeManager manager;
        manager.openFails = c.openFails;
        manager.result = c.result;
        manager.enumError = 87;
        manager.closeFails = c.closeFails;
        manager.services = {{"Svc", 4}};
        std::string printed;
        EXPECT_EQ(RunTool(manager, "Svc", printed), c.code);
        EXPECT_EQ(printed, c.printed);
    }
}

}  // namespace

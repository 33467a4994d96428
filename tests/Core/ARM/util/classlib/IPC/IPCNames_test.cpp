/*
 * Checks how IPC names are built from a base, a suffix and two environment variables, and how the
 * agent name and identifiers behave at their edges. Each table row sets up the environment, builds
 * one name and compares it with the expected text. The environment belongs to the whole process,
 * so the fixture clears both variables before each row and the agent test unsets its own first.
 */
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "util/classlib/IPC/CIPCUtils.h"

namespace {

// A null sysroot leaves VAKT_SYSROOT unset, and size is the limit passed to the call, not the real
// buffer length.
struct NameCase {
    const char* agent;  // null: ARM_AGENT_PREFIX unset
    const char* sysroot;
    const char* base;
    const char* suffix;
    int size;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row as text instead of
// raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.base << " -> " << c.expected;
}

class IPCNames : public ::testing::TestWithParam<NameCase> {
protected:
    void SetUp() override
    {
        ::unsetenv("ARM_AGENT_PREFIX");
        ::unsetenv("VAKT_SYSROOT");
    }
};

TEST_P(IPCNames, FullNameIsBaseSuffixAndAgent)
{
    const NameCase& c = GetParam();
    if (c.agent != nullptr) {
        ::setenv("ARM_AGENT_PREFIX", c.agent, 1);
    }
    if (c.sysroot != nullptr) {
        ::setenv("VAKT_SYSROOT", c.sysroot, 1);
    }
    char out[256];
    // With no zero byte in the buffer beforehand, the comparison depends on the call writing its
    // own terminator.
    std::memset(out, 'X', sizeof(out));
    CIPCUtils::createIPCName(c.base, c.suffix, c.size, out);
    EXPECT_STREQ(out, c.expected);
    // The limit includes the terminator: size 12 leaves 11 characters, "/var/vakt/c".
    EXPECT_LT(std::strlen(out), static_cast<size_t>(c.size));
}

// An empty agent still adds the dot, while an empty root adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IPCNames,
    ::testing::Values(
        NameCase{nullptr, nullptr, "/var/vakt/controls_ae.vakt", "_mem", 125, "/var/vakt/controls_ae.vakt_mem"},
        NameCase{"A2", nullptr, "/var/vakt/controls_ae.vakt", "_mem", 125, "/var/vakt/controls_ae.vakt_mem.A2"},
        NameCase{"", nullptr, "/var/vakt/controls_ea.vakt", nullptr, 125, "/var/vakt/controls_ea.vakt."},
        NameCase{nullptr, nullptr, "/var/vakt/controls_ae.vakt", "_mem", 12, "/var/vakt/c"},
        NameCase{"AGENT", nullptr, "/var/vakt/q", nullptr, 14, "/var/vakt/q.A"},
        NameCase{nullptr, "/tmp/root", "/var/vakt/controls_cl.vakt", nullptr, 125,
                 "/tmp/root/var/vakt/controls_cl.vakt"},
        // Only the system's IPC directory moves under the root.
        NameCase{nullptr, "/tmp/root", "/var/vaktother/q", nullptr, 125, "/var/vaktother/q"},
        NameCase{nullptr, "", "/var/vakt/q", nullptr, 125, "/var/vakt/q"},
        NameCase{"B", "/r", "/var/vakt/q", "_emp", 1, ""}));

TEST(IPCAgentName, BoundedAndEmptyWhenUnset)
{
    ::unsetenv("ARM_AGENT_PREFIX");
    EXPECT_FALSE(isMultiAgent());
    char buffer[8] = "junk";
    getMultiAgentName(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");

    ::setenv("ARM_AGENT_PREFIX", "", 1);
    EXPECT_TRUE(isMultiAgent());

    ::setenv("ARM_AGENT_PREFIX", "LONGAGENTNAME", 1);
    getMultiAgentName(buffer, 5);
    EXPECT_STREQ(buffer, "LONG");
    getMultiAgentName(nullptr, 5);  // does nothing
    char untouched[2] = "u";
    // Size zero leaves no room even for a terminator, so the buffer must stay as it was.
    getMultiAgentName(untouched, 0);
    EXPECT_STREQ(untouched, "u");
}

TEST(IPCIdentifiers, EqualOnlyWhenBothWordsAgree)
{
    const _TIPCIdentifier a = {10, 20};
    EXPECT_TRUE(CIPCUtils::sameIPCIdentifiers(a, _TIPCIdentifier{10, 20}));
    EXPECT_FALSE(CIPCUtils::sameIPCIdentifiers(a, _TIPCIdentifier{10, 21}));
    EXPECT_FALSE(CIPCUtils::sameIPCIdentifiers(a, _TIPCIdentifier{11, 20}));
    EXPECT_TRUE(CIPCUtils::sameIPCIdentifiers(NULL_IPC_ID, _TIPCIdentifier{0xffffffffu, 0xffffffffu}));
}

}  // namespace

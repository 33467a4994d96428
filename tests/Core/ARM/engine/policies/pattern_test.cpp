/*
 * Follows a transaction pattern from its raw record to a match result. The decoder turns bytes
 * into TPatternFields, CPattern splits the application and transaction texts into an expression
 * and property rules, and match compares a transaction with them and returns a code for what
 * failed. The tests also pin the digest that identifies a pattern, the behaviour of copies and the
 * text of the dump. Problems in a text or expression do not stop construction; they show up in the
 * captured log and in later match results. The agent UUID must be set before a pattern is built,
 * because the digest begins with it.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CPattern.h"
#include "engine/policies/PolicyRecords.h"

namespace {

using Rules = std::vector<std::pair<std::string, std::string>>;

// Thirty-two hex digits, the text form of the 16 bytes that go first into the digest.
constexpr const char* kAgent = "00112233445566778899AABBCCDDEEFF";

class PatternTest : public ::testing::Test {
protected:
    // Runs before each test body, so a pattern built there finds the agent UUID in place.
    void SetUp() override { CEUInfo::SetManagementAgentUUID(kAgent); }

    // Takes the host first, while the constructor takes the user first; the texts are reordered
    // here. The three IDs are fixed, as the tests using this helper do not depend on them.
    static CPattern Make(const char* host, const char* app, const char* user, const char* trans)
    {
        return CPattern(1, 2, 3, TArmTransUUID(), user, host, app, trans);
    }

    LogCapture log;
};

// The record as the control library writes it: integers in host order,
// texts at their offsets.
std::vector<unsigned char> RecordBytes(int32_t policy, int32_t pattern, int32_t root)
{
    // The size is the sum of the fields: three 4-byte integers, 24 bytes of UUID, then texts of
    // 128, 256, 1024 and 4000 bytes. The texts therefore start at 36, 164, 420 and 1444.
    std::vector<unsigned char> b(5444, 0);
    // Copying the bytes keeps the host order and needs no alignment inside the buffer.
    std::memcpy(&b[0], &policy, 4);
    std::memcpy(&b[4], &pattern, 4);
    std::memcpy(&b[8], &root, 4);
    // Distinct bytes 0xA0 to 0xB7, so that a shifted or shortened copy shows.
    for (int i = 0; i < 24; ++i) b[12 + i] = static_cast<unsigned char>(0xA0 + i);
    return b;
}

}  // namespace

TEST_F(PatternTest, RecordFieldsAreBoundedByTheirSizes)
{
    std::vector<unsigned char> b = RecordBytes(7, -8, 9);
    // No NUL in the user and application fields: each stops at its own end.
    std::memset(&b[36], 'u', 128);
    // Only six characters are written; the zeroed buffer supplies the end of this text.
    std::memcpy(&b[164], "host.*", 6);
    std::memset(&b[420], 'a', 1024);
    // Fills the record to its last byte, so reading on for a NUL would leave the buffer.
    std::memset(&b[1444], 't', 4000);

    TPatternFields f;
    // The fields are not initialised here, so the checks below make sense only after a successful
    // decode.
    ASSERT_EQ(0, DecodeTransactionPattern(b.data(), b.size(), f));
    EXPECT_EQ(7, f.policyID);
    EXPECT_EQ(-8, f.patternID);
    EXPECT_EQ(9, f.rootPatternID);
    EXPECT_EQ(0xA0, f.parentTransUUID[0]);
    EXPECT_EQ(0xB7, f.parentTransUUID[23]);
    // Building the comparison needs a NUL after the 128th character. The record has none there, so
    // the decoder must add it.
    EXPECT_EQ(std::string(128, 'u'), f.user);
    EXPECT_STREQ("host.*", f.host);
    EXPECT_EQ(std::string(1024, 'a'), f.app);
    EXPECT_EQ(std::string(4000, 't'), f.trans);

    const CPattern p(f);
    EXPECT_EQ(7, p.get_lPolicyID());
    EXPECT_EQ(-8, p.get_lPatternID());
    EXPECT_EQ(9, p.get_lRootPatternID());
    EXPECT_EQ(0, std::memcmp(f.parentTransUUID, p.get_lParentTransUUID().bytes(), 24));
    EXPECT_EQ(std::string(128, 'u'), p.get_pszUser());

    // One byte less than the full record is refused, and so is a null pointer even with the full
    // length.
    EXPECT_EQ(POLICY_RECORD_TOO_SHORT, DecodeTransactionPattern(b.data(), 5443, f));
    EXPECT_EQ(POLICY_RECORD_TOO_SHORT, DecodeTransactionPattern(nullptr, 5444, f));

    TMonitorSettings s;
    unsigned char raw[44] = {};
    // The byte 0xCE is 206 unsigned; read as a signed byte it is 206 - 256.
    raw[2] = 0xCE;  // -50
    EXPECT_EQ(0, DecodeMonitorSettings(raw, sizeof(raw), s));
    EXPECT_EQ(-50, s.percentSampleRate);
    // The settings record needs its full 44 bytes, just like the pattern record needs 5444.
    EXPECT_EQ(POLICY_RECORD_TOO_SHORT, DecodeMonitorSettings(raw, 43, s));
}

TEST_F(PatternTest, ApplicationTextSplitsIntoGroupInstanceAndRules)
{
    struct Case {
        const char* app;
        const char* expression;
        const char* group;
        const char* instance;
        bool tree;
        Rules rules;
    };
    // The text reads expression##group##instance followed by rules. Group and instance are set
    // only when both separators are there: "app##grp" leaves them null, while "app####" gives two
    // empty texts. Rules come back sorted by name, so b=y before a=z in the text returns a first.
    const Case cases[] = {
        {"app", "app", nullptr, nullptr, false, {}},
        {"app##grp", "app", nullptr, nullptr, false, {}},
        {"app##grp##inst", "app", "grp", "inst", false, {}},
        {"app##grp##inst#i#a=x.*#c#b=y", "app", "grp", "inst", true, {{"a", "x.*"}, {"b", "y"}}},
        {"app##grp##inst#c#b=y#c#a=z", "app", "grp", "inst", true, {{"a", "z"}, {"b", "y"}}},
        {"app####", "app", "", "", false, {}},
        // Separators without a rule make no tree.
        {"app##g##i#c#", "app", "g", "i", false, {}},
    };
    for (const Case& c : cases) {
        const CPattern p = Make(".*", c.app, ".*", ".*");
        EXPECT_STREQ(c.expression, p.getAppExpression()) << c.app;
        // The getter still returns the whole text, with group, instance and rules, although the
        // expression is only its first part.
        EXPECT_STREQ(c.app, p.get_pszApp()) << c.app;
        // Null and empty are different results here, and EXPECT_STREQ keeps them apart too.
        if (c.group) EXPECT_STREQ(c.group, p.get_pszAppGroup()) << c.app;
        else EXPECT_EQ(nullptr, p.get_pszAppGroup()) << c.app;
        if (c.instance) EXPECT_STREQ(c.instance, p.get_pszAppInstance()) << c.app;
        else EXPECT_EQ(nullptr, p.get_pszAppInstance()) << c.app;
        Rules rules;
        // Returns whether the pattern has a rule tree and fills the list, so it must run before
        // the list is compared.
        EXPECT_EQ(c.tree, p.getAppProperties(rules)) << c.app;
        EXPECT_EQ(c.rules, rules) << c.app;
    }
}

TEST_F(PatternTest, TransactionTextSplitsIntoExpressionAndRules)
{
    struct Case {
        const char* trans;
        const char* expression;
        bool tree;
        Rules rules;
    };
    // In the first "#i#" case the parser finds a second "#i#" and takes everything before it,
    // "1#c#b=2", as the value of a. In the case after it no second "#i#" follows, so "#c#" ends
    // the value and b becomes a rule of its own.
    const Case cases[] = {
        {"buy", "buy", false, {}},
        {"buy#c#k=v", "buy", true, {{"k", "v"}}},
        // After "#i#" a value runs to the next "#i#", across a "#c#".
        {"t#i#a=1#c#b=2#i#c=3", "t", true, {{"a", "1#c#b=2"}, {"c", "3"}}},
        {"t#i#a=1#c#b=2", "t", true, {{"a", "1"}, {"b", "2"}}},
        // A rule without "=" ends the parse; the rules before it stay.
        {"t#c#a=1#c#broken", "t", true, {{"a", "1"}}},
        {"t#c#broken", "t", false, {}},
        // An empty name is dropped; parsing goes on.
        {"t#c#=x#c#b=2", "t", true, {{"b", "2"}}},
        // The first rule of a name wins.
        {"t#c#k=first#c#k=second", "t", true, {{"k", "first"}}},
        {"t#c#k=", "t", true, {{"k", ""}}},
    };
    for (const Case& c : cases) {
        const CPattern p = Make(".*", ".*", ".*", c.trans);
        EXPECT_STREQ(c.expression, p.getTransExpression()) << c.trans;
        EXPECT_STREQ(c.trans, p.get_pszTrans()) << c.trans;
        Rules rules;
        EXPECT_EQ(c.tree, p.getTransProperties(rules)) << c.trans;
        EXPECT_EQ(c.rules, rules) << c.trans;
    }
    // The log collects over the whole loop, so these messages are looked up once after it. They
    // come from the rules "broken", "=x" and "k=second".
    EXPECT_TRUE(log.Has("CPattern.cpp::getNameValue(..), ERROR: missing name/value seperator for property."));
    EXPECT_TRUE(log.Has("WARNING: empty property names results in it being ignored. Ignoring this property."));
    EXPECT_TRUE(log.Has("failed to add property node: name[k] value[second]"));
}

TEST_F(PatternTest, FourTextMatchReportsTheFirstFieldThatFails)
{
    const CPattern p = Make("host.*", "shop.*", "ann|bob", "buy");
    struct Case {
        const char *host, *app, *user, *trans;
        signed char result;
    };
    // The order of testing is host, application, user, transaction, which is why four wrong texts
    // report the host. Case is ignored, and the whole text has to match: "annie" fails against
    // ann|bob although it begins with ann. A null text gives kInvalid before a mismatch in another
    // field matters.
    const Case cases[] = {
        {"HOST1", "Shop-EU", "BOB", "BUY", CPattern::kMatch},
        {"myhost", "shop", "ann", "buy", CPattern::kHostMismatch},
        {"host", "webshop", "ann", "buy", CPattern::kAppMismatch},
        {"host", "shop", "annie", "buy", CPattern::kUserMismatch},
        // Whole-text matching: "buy" does not match "buyNow".
        {"host", "shop", "ann", "buyNow", CPattern::kTransMismatch},
        {"x", "x", "x", "x", CPattern::kHostMismatch},
        {nullptr, "shop", "ann", "buy", CPattern::kInvalid},
        {"host", "shop", "ann", nullptr, CPattern::kInvalid},
    };
    for (const Case& c : cases) {
        // Null texts are replaced in the message, as streaming a null char pointer is undefined.
        EXPECT_EQ(c.result, p.match(c.host, c.app, c.user, c.trans))
            << (c.host ? c.host : "null") << " " << (c.trans ? c.trans : "null");
    }
    // A pattern without a host text has no host expression: invalid.
    const CPattern noHost(1, 2, 3, TArmTransUUID(), ".*", nullptr, ".*", ".*");
    // The result is kInvalid and not kHostMismatch, because no comparison could be made.
    EXPECT_EQ(CPattern::kInvalid, noHost.match("h", "a", "u", "t"));
    EXPECT_TRUE(log.Has("CPattern::match(), passed an invalid parameter, fail the match"));
    EXPECT_TRUE(log.Has("Can't match transname[buyNow] with RE[buy]"));
}

TEST_F(PatternTest, ExpressionsThatDoNotCompileNeverMatch)
{
    // Both expressions are malformed: an open group and an open character class.
    const CPattern p = Make(".*", "shop(", ".*", "[buy");
    // The subject equals the text of the expression and still fails, so there is no fallback to
    // plain comparison.
    EXPECT_EQ(CPattern::kAppMismatch, p.match("h", "shop(", "u", "buy"));
    // A second pattern is needed, since in the first one the application fails before the
    // transaction is tested.
    const CPattern t = Make(".*", ".*", ".*", "[buy");
    EXPECT_EQ(CPattern::kTransMismatch, t.match("h", "shop", "u", "[buy"));
    EXPECT_TRUE(log.Has("CPattern::CPatternInit(...), CRegularExpression for pszApp [shop(] is not valid"));
    EXPECT_TRUE(log.Has("CRegularExpression for pszTrans [[buy] is not valid"));
}

TEST_F(PatternTest, RunawayExpressionCountsAsNoMatchAndIsLogged)
{
    // Forty letters and no "c": a backtracking matcher can split them into "a" and "aa" in about
    // 165 million ways before it knows there is no match.
    const std::string subject(40, 'a');
    const CPattern p = Make(".*", ".*", "(a|aa)+c", ".*");
    // Giving up counts as an ordinary mismatch of the user field, not as kInvalid.
    EXPECT_EQ(CPattern::kUserMismatch, p.match("h", "app", subject.c_str(), "t"));
    EXPECT_TRUE(log.Has("ran out of time, no match"));
}

TEST_F(PatternTest, GroupInstanceAndPropertyRules)
{
    // The rule "bad" has an expression that does not compile; the other rules and the group and
    // instance are valid expressions.
    const CPattern p = Make(".*", "shop##g[0-9]##inst.*#c#region=eu.*#c#bad=(", ".*", "buy#i#size=[0-9]+");
    // Names and values are parallel arrays: the value at an index belongs to the name at the same
    // index.
    const TArmName appNames[] = {"region", "bad", "unknown"};
    const TArmName transNames[] = {"size"};
    struct Case {
        const char* group;
        const char* instance;
        const char* region;
        const char* size;
        signed char result;
    };
    // A failing group, instance or property gives kInvalid and has no code of its own, unlike the
    // four texts. "EU-west" matches eu.* because case is ignored here as well.
    const Case cases[] = {
        {"g1", "inst-7", "EU-west", "42", CPattern::kMatch},
        {"gx", "inst-7", "eu", "42", CPattern::kInvalid},
        {"g1", "other", "eu", "42", CPattern::kInvalid},
        {"g1", "inst", "us", "42", CPattern::kInvalid},
        {"g1", "inst", "eu", "big", CPattern::kInvalid},
        // An empty value always passes; a missing group or instance is not tested.
        {nullptr, nullptr, "", "", CPattern::kMatch},
    };
    for (const Case& c : cases) {
        // The second and third values meet no usable rule, so they are logged and do not change
        // the result.
        const TArmName appValues[] = {c.region, "anything", "x"};
        const TArmName transValues[] = {c.size};
        // The counts 3 and 1 tell how many entries of the application and transaction arrays are
        // read.
        EXPECT_EQ(c.result, p.match("h", "shop", c.group, c.instance, "u", "buy", 3, appNames, appValues, 1, transNames,
                                    transValues))
            << (c.group ? c.group : "null") << " " << c.region << " " << c.size;
    }
    // The four-text result comes first.
    EXPECT_EQ(CPattern::kTransMismatch,
              p.match("h", "shop", "g1", "inst", "u", "sell", 0, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(log.Has("Application Property name [unknown] value [x] not found for this policy."));
    // A rule whose expression did not compile is skipped the same way.
    EXPECT_TRUE(log.Has("Application Property name [bad] value [anything] not found for this policy."));
}

TEST_F(PatternTest, UuidIsTheDigestOfAgentAppUserAndTransaction)
{
    const char* app = "shop##g##i";
    const char* user = "ann";
    const char* trans = "buy#c#k=v";
    unsigned char expected[16];
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        // The digest takes the 16 raw bytes of the UUID, not its hex text.
        const CUUID agent(kAgent);
        EVP_DigestUpdate(ctx, agent.GetBytes(), 16);
        // The texts go in without their terminating NUL and in full, including group, instance and
        // rules.
        EVP_DigestUpdate(ctx, app, std::strlen(app));
        EVP_DigestUpdate(ctx, user, std::strlen(user));
        EVP_DigestUpdate(ctx, trans, std::strlen(trans));
        // These zero bytes are part of the digested input; another number of them would give a
        // different UUID.
        const unsigned char zeros[344] = {};
        EVP_DigestUpdate(ctx, zeros, sizeof(zeros));
        unsigned int n = 0;
        // MD5 yields 16 bytes, the size of the expected buffer.
        EVP_DigestFinal_ex(ctx, expected, &n);
        EVP_MD_CTX_free(ctx);
    }
    const CPattern a(1, 2, 3, TArmTransUUID(), user, "hostA", app, trans);
    // Differs from the first pattern in the host and the three IDs, none of which enters the
    // digest, so the UUIDs must be equal.
    const CPattern b(9, 8, 7, TArmTransUUID(), user, "other.*", app, trans);
    EXPECT_EQ(0, std::memcmp(expected, a.getUUID().GetBytes(), 16));
    EXPECT_EQ(a.getUUID(), b.getUUID());
    EXPECT_NE(a.getUUID(), Make("hostA", app, "bob", trans).getUUID());

    // A copy rebuilds the same pattern.
    const CPattern copy(&a);
    EXPECT_EQ(a.getUUID(), copy.getUUID());
    EXPECT_EQ(1, copy.get_lPolicyID());
    EXPECT_STREQ("g", copy.get_pszAppGroup());
    // The copy can match as well, so it carries usable expressions and not only the texts.
    EXPECT_EQ(CPattern::kMatch, copy.match("hostA", "shop", "ann", "buy"));
    // Copying from null gives a pattern without texts, and matching with it reports kInvalid.
    const CPattern empty(static_cast<const CPattern*>(nullptr));
    EXPECT_EQ(nullptr, empty.get_pszApp());
    EXPECT_EQ(CPattern::kInvalid, empty.match("h", "a", "u", "t"));
}

TEST_F(PatternTest, DumpShowsTheRules)
{
    TArmTransUUID parent;
    parent.set_transid(0x1234);
    // The null user must print as NULL, and the rules are written with b before a to test the
    // order of the dump.
    const CPattern p(4, 5, 6, parent, nullptr, "h.*", "app##g##i#c#b=2#c#a=1", "buy#c#k=v");
    p.toString();
    // The text is taken whole because the last check compares positions in it.
    const std::string text = log.Text();
    for (const char* line :
         {"***** BEGIN CPattern(SPattern) Dump *****", "lPolicyID          =4", "lPatternID         =5",
          "lRootPatternID     =6", "lParentTransUUID   =0000000000000000000000000000000000001234",
          "pszUser          =NULL", "pszHost          =h.*", "pszApp           =app##g##i#c#b=2#c#a=1",
          "pszAppGroup      =g", "pszAppInstance   =i", "App Properties:", "[a]=[1]", "pszTrans         =buy",
          "Transaction Properties:", "[k]=[v]", "***** END CPattern(SPattern) Dump *****"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    }
    // Rules are dumped by name, not in the order of the application text.
    EXPECT_LT(text.find("[a]=[1]"), text.find("[b]=[2]"));
}

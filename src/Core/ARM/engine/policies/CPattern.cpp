/*
 * Builds a transaction pattern from four texts and tests transactions against it. The constructors
 * lead to CPatternInit, which has SplitAndParse cut group, instance and property rules out of the
 * application and transaction texts, hashes the pattern's UUID and compiles the expressions. The
 * short match tests host, application, user and transaction; the long one runs it first, then
 * tests group, instance and properties. Whole decides each of these tests and treats a timeout as
 * a mismatch. The raw texts are kept beside the compiled expressions, because a copy is made by
 * parsing them again.
 */
#include "engine/policies/CPattern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <new>

#include "engine/settings/CEUInfo.h"
#include "util/md5/CMD5Generator.h"
#include "util/classlib/Regex/CRegularExpression.h"
#include "util/classlib/Regex/CRegularExpressionNode.h"
#include "util/log/CzelLog.h"
#include "engine/policies/PolicyRecords.h"
#include "util/classlib/Trees/TSAVLTree.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
// Expression texts, property names and values pass through work buffers
// of this size, so each is at most one byte less.
constexpr size_t kWorkSize = 4096;
// Zero bytes that close the pattern digest.
constexpr size_t kDigestPadding = 344;

constexpr const char* kInitFn = "CPattern::CPatternInit(...)";
constexpr const char* kMatchFn = "CPattern::match()";
constexpr const char* kMatch12Fn = "CPattern::match(..)";
constexpr const char* kNameValueFn = "CPattern.cpp::getNameValue(..)";

bool LogMax()
{
    return LogInfo()->level >= VAKT_LOG_MAX;
}

// Copies length bytes and adds the NUL itself, so text may be a slice of a longer string;
// SplitAndParse cuts out group and instance this way.
std::unique_ptr<char[]> Copy(const char* text, size_t length)
{
    std::unique_ptr<char[]> out(new char[length + 1]);
    std::memcpy(out.get(), text, length);
    out[length] = '\0';
    return out;
}

// Null stays null, which keeps an absent text apart from an empty one.
std::unique_ptr<char[]> Copy(const char* text)
{
    return text != nullptr ? Copy(text, std::strlen(text)) : nullptr;
}

// The text before the first separator, cut to the work buffer.
std::string ExpressionText(const char* text, const char* first, const char* second)
{
    const char* end = std::strstr(text, first);
    // The second separator counts only when the first is missing altogether: with "#i#" and "#c#",
    // "pay#c#a=1" gives "pay".
    if (end == nullptr && second != nullptr) {
        end = std::strstr(text, second);
    }
    size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
    if (length > kWorkSize - 1) {
        length = kWorkSize - 1;
    }
    return std::string(text, length);
}

// Compiles one expression; a failed compile is logged and kept (it never matches).
std::unique_ptr<CRegularExpression> Compile(const char* member, const char* expression)
{
    // nothrow turns a lack of memory into a null pointer; for the four main fields, match then
    // returns kInvalid.
    std::unique_ptr<CRegularExpression> re(new (std::nothrow) CRegularExpression(expression));
    if (!re) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, new CRegularExpression for %s [%s] failed\n", kInitFn, member,
                        expression);
        return re;
    }
    // The unusable object is still returned, so that InvalidExpression can tell a bad expression
    // from an absent field.
    if (!re->readyToMatch()) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, CRegularExpression for %s [%s] is not valid\n", kInitFn, member,
                        expression);
    }
    return re;
}

// Whole-text match; a match that runs out of time is no match and is logged.
bool Whole(const CRegularExpression& re, const char* text)
{
    bool timedOut = false;
    const int r = re.matches(text, &timedOut);
    if (timedOut) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, matching [%.256s] with RE[%.256s] ran out of time, no match",
                        kMatchFn, text, re.getValue());
    }
    // Only the result 2 stands for a match of the entire text; every other result counts as no
    // match.
    return r == 2;
}

// Lists the rules in the tree's own order. The cast holds because a pattern's trees get their
// nodes from getNameValue, which adds only CRegularExpressionNode objects.
void CollectRules(TSAVLTree* tree, std::vector<std::pair<std::string, std::string>>& out)
{
    tree->walkInOrder([&](TreeNode& node) {
        auto& rule = static_cast<CRegularExpressionNode&>(node);
        // A std::string cannot be built from a null pointer, so a rule without a value text is
        // listed with an empty one.
        out.emplace_back(rule.getName(), rule.getValue() != nullptr ? rule.getValue() : "");
    });
}

void logProperties(TSAVLTree* tree)
{
    std::vector<std::pair<std::string, std::string>> rules;
    CollectRules(tree, rules);
    for (const auto& rule : rules) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "[%s]=[%s]", rule.first.c_str(), rule.second.c_str());
    }
}

// Parses rules from text to its end, until a rule fails.
void ParseRules(TSAVLTree* tree, const char* text, const char* separator, const char* nextSeparator)
{
    const char* end = text + std::strlen(text);
    const char* position = text;
    // After the last rule getNameValue returns the end of the text, which ends the loop. Null, for
    // a piece without "=", ends it too; rules added before that stay in the tree.
    while (position != nullptr && position < end) {
        position = getNameValue(tree, position, separator, nextSeparator);
    }
}

}  // namespace

// A null from, or a to not beyond from, gives an empty string. With allocate the buffer comes from
// new[] and belongs to the caller; without it *out must already have room for the text and its
// NUL.
void getString(const char* from, const char* to, char** out, bool allocate)
{
    if (out == nullptr) {
        return;
    }
    const size_t length = from != nullptr && to > from ? static_cast<size_t>(to - from) : 0;
    if (allocate) {
        *out = new char[length + 1];
    }
    if (length > 0) {
        std::memcpy(*out, from, length);
    }
    (*out)[length] = '\0';
}

// Splits at the first "=" and ends the value at separator, or at nextSeparator when no separator
// follows. With "#i#" as separator, "color=red#i#size=5" adds the rule color with the expression
// red and returns a pointer to "size=5"; a second call adds size and returns the end of the text.
// A null text is treated like one without "=".
const char* getNameValue(TSAVLTree* tree, const char* text, const char* separator, const char* nextSeparator)
{
    const char* equals = text != nullptr ? std::strchr(text, '=') : nullptr;
    if (equals == nullptr) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: missing name/value seperator for property.", kNameValueFn);
        return nullptr;
    }
    const char* valueStart = equals + 1;
    const char* valueEnd = std::strstr(valueStart, separator);
    if (valueEnd == nullptr && nextSeparator != nullptr) {
        valueEnd = std::strstr(valueStart, nextSeparator);
    }
    const char* textEnd = valueStart + std::strlen(valueStart);
    // Both separators must be three characters long, as "#i#" and "#c#" are, for this step to land
    // on the next name.
    const char* next = valueEnd != nullptr ? valueEnd + 3 : textEnd;
    if (valueEnd == nullptr) {
        valueEnd = textEnd;
    }
    // Only the stored name and value are cut, to 4095 bytes; next was taken from the full text, so
    // parsing goes on at the right place.
    const size_t nameLength = std::min(static_cast<size_t>(equals - text), kWorkSize - 1);
    const size_t valueLength = std::min(static_cast<size_t>(valueEnd - valueStart), kWorkSize - 1);
    const std::string name(text, nameLength);
    const std::string value(valueStart, valueLength);
    // A rule without a name is dropped but parsing goes on, unlike a missing "=", which stops it.
    if (name.empty()) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                        "%s, WARNING: empty property names results in it being ignored. Ignoring this property.",
                        kNameValueFn);
        return next;
    }
    auto* rule = new (std::nothrow) CRegularExpressionNode(name.c_str(), value.c_str());
    // Once addNode succeeds the tree holds the rule and it must not be deleted here. A rule that
    // is refused, or that has no tree to go to, has no other owner and is deleted.
    if (rule != nullptr && (tree == nullptr || !tree->addNode(rule))) {
        delete rule;
        if (LogMax()) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, failed to add property node: name[%s] value[%s]", kNameValueFn,
                            name.c_str(), value.c_str());
        }
    }
    return next;
}

// No field gets an expression, so match returns kInvalid for this pattern whatever it is given.
CPattern::CPattern()
{
    CPatternInit(0, 0, 0, TArmTransUUID(), nullptr, nullptr, nullptr, nullptr);
}

CPattern::CPattern(long policyID, long patternID, long rootPatternID, const TArmTransUUID& parentTransUUID,
                   const char* user, const char* host, const char* app, const char* trans)
{
    CPatternInit(policyID, patternID, rootPatternID, parentTransUUID, user, host, app, trans);
}

CPattern::CPattern(const TPatternFields& fields)
{
    CPatternInit(fields.policyID, fields.patternID, fields.rootPatternID,
                 TArmTransUUID(reinterpret_cast<const char*>(fields.parentTransUUID)), fields.user, fields.host,
                 fields.app, fields.trans);
}

// Passing the complete application and transaction texts lets group, instance and rules be parsed
// out anew. The UUID is hashed again too, with the agent UUID in force at the time of the copy.
CPattern::CPattern(const CPattern* other)
{
    if (other == nullptr) {
        CPatternInit(0, 0, 0, TArmTransUUID(), nullptr, nullptr, nullptr, nullptr);
        return;
    }
    CPatternInit(other->lPolicyID, other->lPatternID, other->lRootPatternID, other->lParentTransUUID,
                 other->get_pszUser(), other->get_pszHost(), other->get_pszApp(), other->get_pszTrans());
}

// Must be defined here rather than in the header, where CRegularExpression and TSAVLTree are only
// declared and unique_ptr could not delete them.
CPattern::~CPattern()
{
    pszUser.reset();
    pszHost.reset();
    pszApp.reset();
    pszAppGroup.reset();
    pszAppInstance.reset();
    pszTrans.reset();
    FreeREs();
}

// Expects a freshly constructed object. A null text leaves its field and expression null, and
// match then returns kInvalid, so a pattern needs all four texts before it can match anything.
void CPattern::CPatternInit(long policyID, long patternID, long rootPatternID, const TArmTransUUID& parent,
                            const char* user, const char* host, const char* app, const char* trans)
{
    lPolicyID = policyID;
    lPatternID = patternID;
    lRootPatternID = rootPatternID;
    lParentTransUUID = parent;
    pszAppGroup.reset();
    pszAppInstance.reset();
    VAppGroupRE.reset();
    VAppInstanceRE.reset();
    VAppProperties.reset();
    VTransProperties.reset();

    // Must come before the compile steps below, which read the pszAppGroup and pszAppInstance set
    // here.
    SplitAndParse(app, trans);

    CMD5Generator digest;
    const CUUID* agent = CEUInfo::GetManagementAgentUUID();
    const CUUID none;
    // Without an agent UUID a default CUUID is hashed, so the digest input keeps the same layout.
    digest.Update((agent != nullptr ? *agent : none).GetBytes(), CUUID::kSize);
    // The texts go in whole, with their group, instance and property parts, and a null one adds
    // nothing. The order is part of the result: changing it would change the UUIDs of existing
    // patterns. Host and the IDs are left out, so patterns that differ only in those share a UUID.
    for (const char* text : {app, user, trans}) {
        if (text != nullptr) {
            digest.Update(reinterpret_cast<const unsigned char*>(text), static_cast<long>(std::strlen(text)));
        }
    }
    const unsigned char padding[kDigestPadding] = {};
    // The zero bytes count toward the MD5 result, so their number must stay as it is for the UUIDs
    // to stay the same.
    digest.Update(padding, static_cast<long>(sizeof(padding)));
    VPatternUUID = digest.getUUID();

    if (pszAppGroup) {
        VAppGroupRE = Compile("pszAppGroup", pszAppGroup.get());
    }
    if (pszAppInstance) {
        VAppInstanceRE = Compile("pszAppInstance", pszAppInstance.get());
    }
    if (app != nullptr) {
        // Only the part before "##" is the name expression, while pszApp keeps the full text for
        // copies and the dump.
        VAppRE = Compile("pszApp", ExpressionText(app, "##", nullptr).c_str());
        pszApp = Copy(app);
    }
    if (user != nullptr) {
        // User and host have no inner parts, so the whole text is the expression and the length
        // limit of ExpressionText does not apply.
        VUserRE = Compile("pszUser", user);
        pszUser = Copy(user);
    }
    if (host != nullptr) {
        VHostRE = Compile("pszHost", host);
        pszHost = Copy(host);
    }
    if (trans != nullptr) {
        // Rules follow the transaction name directly, without "##": "buy#i#item=7" compiles "buy".
        VTransRE = Compile("pszTrans", ExpressionText(trans, "#i#", "#c#").c_str());
        pszTrans = Copy(trans);
    }
}

// Returns the first bad field in the order of the table. Null expressions are skipped, since an
// absent field is not a bad one, and property rules are not looked at. The result points to a
// string literal, so it outlives the pattern.
const char* CPattern::InvalidExpression() const
{
    const std::pair<const char*, const CRegularExpression*> fields[] = {
        {"pszApp", VAppRE.get()},     {"pszTrans", VTransRE.get()},       {"pszUser", VUserRE.get()},
        {"pszHost", VHostRE.get()},   {"pszAppGroup", VAppGroupRE.get()}, {"pszAppInstance", VAppInstanceRE.get()},
    };
    for (const auto& [name, re] : fields) {
        if (re != nullptr && !re->readyToMatch()) {
            return name;
        }
    }
    return nullptr;
}

// Takes apart an application text of the form name##group##instance#i#rule#i#rule.
// "shop##eu##s1#i#color=red" gives group "eu", instance "s1" and the rule color with the
// expression red. Both "##" must be there: "shop##eu" yields no group, instance or rules. A
// transaction text has no group or instance, so its rules start after the first separator.
void CPattern::SplitAndParse(const char* app, const char* trans)
{
    if (app != nullptr) {
        const char* first = std::strstr(app, "##");
        const char* second = first != nullptr ? std::strstr(first + 2, "##") : nullptr;
        if (second != nullptr) {
            pszAppGroup = Copy(first + 2, static_cast<size_t>(second - (first + 2)));
            const char* rest = second + 2;
            const char* identity = std::strstr(rest, "#i#");
            // "#c#" is looked for only when no "#i#" follows; the kind found here also decides how
            // the rules are split below.
            const char* context = identity == nullptr ? std::strstr(rest, "#c#") : nullptr;
            const char* separator = identity != nullptr ? identity : context;
            if (separator != nullptr) {
                pszAppInstance = Copy(rest, static_cast<size_t>(separator - rest));
                if (!VAppProperties) {
                    VAppProperties.reset(new TSAVLTree(0, false));
                }
                if (identity != nullptr) {
                    // The 3 skips the separator itself. After the last "#i#", rules may still be
                    // divided by "#c#": "#i#a=1#c#b=2" gives the rules a and b.
                    ParseRules(VAppProperties.get(), separator + 3, "#i#", "#c#");
                } else {
                    // No second separator is needed here, since the text was found to hold no
                    // "#i#".
                    ParseRules(VAppProperties.get(), separator + 3, "#c#", nullptr);
                }
            } else {
                pszAppInstance = Copy(rest);
            }
        }
    }
    if (trans != nullptr) {
        const char* identity = std::strstr(trans, "#i#");
        const char* context = identity == nullptr ? std::strstr(trans, "#c#") : nullptr;
        const char* separator = identity != nullptr ? identity : context;
        if (separator != nullptr) {
            if (!VTransProperties) {
                VTransProperties.reset(new TSAVLTree(0, false));
            }
            if (identity != nullptr) {
                ParseRules(VTransProperties.get(), separator + 3, "#i#", "#c#");
            } else {
                ParseRules(VTransProperties.get(), separator + 3, "#c#", nullptr);
            }
        }
    }
    // A tree that holds no rule is no tree.
    if (VAppProperties && VAppProperties->isTreeEmpty()) {
        VAppProperties.reset();
    }
    if (VTransProperties && VTransProperties->isTreeEmpty()) {
        VTransProperties.reset();
    }
}

// Afterwards match returns kInvalid, because the four main expressions are null.
void CPattern::FreeREs()
{
    VHostRE.reset();
    VAppRE.reset();
    VUserRE.reset();
    VTransRE.reset();
    VAppGroupRE.reset();
    VAppInstanceRE.reset();
    VAppProperties.reset();
    VTransProperties.reset();
}

// The first mismatch decides the result, so kUserMismatch implies that host and application
// matched. A null argument or a missing expression is reported as kInvalid before any test.
signed char CPattern::match(const char* host, const char* app, const char* user, const char* trans) const
{
    if (host == nullptr || app == nullptr || user == nullptr || trans == nullptr || !VHostRE || !VAppRE || !VUserRE ||
        !VTransRE) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, passed an invalid parameter, fail the match", kMatchFn);
        return kInvalid;
    }
    struct Field {
        const CRegularExpression& re;
        const char* subject;
        const char* what;
        signed char mismatch;
    };
    // The table binds references to the expressions, so it must stay below the null checks above.
    const Field fields[] = {
        {*VHostRE, host, "hostname", kHostMismatch},
        {*VAppRE, app, "appname", kAppMismatch},
        {*VUserRE, user, "username", kUserMismatch},
        {*VTransRE, trans, "transname", kTransMismatch},
    };
    for (const Field& f : fields) {
        if (!Whole(f.re, f.subject)) {
            if (LogMax()) {
                CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Can't match %s[%s] with RE[%s]", kMatchFn, f.what, f.subject,
                                f.re.getValue() != nullptr ? f.re.getValue() : "");
            }
            return f.mismatch;
        }
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Got a match for host[%s] app[%s] user[%s] trans[%s]", kMatchFn, host, app,
                    user, trans);
    return kMatch;
}

namespace {

// Property values against the rules of one tree; false at the first mismatch.
bool PropertiesMatch(TSAVLTree* tree, const char* kind, long count, const TArmName* names, const TArmName* values)
{
    // Null arrays count as a match, so a caller without properties may pass null.
    if (names == nullptr || values == nullptr) {
        return true;
    }
    // Goes through the transaction's properties, not the rules, so a rule whose property the
    // transaction lacks does not prevent a match. With the single rule color=red, a color of
    // "blue" fails, while an empty color or a size of "5" passes.
    for (long i = 0; i < count; ++i) {
        const char* name = names[i].get_name();
        const char* value = values[i].get_name();
        // A node with only a name serves as the search key; it lives on the stack and is not added
        // to the tree.
        CRegularExpressionNode key(name);
        auto* rule = static_cast<CRegularExpressionNode*>(tree->findNode(&key));
        // A rule whose expression did not compile is treated like a missing one, whereas a bad
        // expression in a main field prevents any match.
        if (rule == nullptr || !rule->readyToMatch()) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, %s Property name [%s] value [%s] not found for this policy.",
                            kMatch12Fn, kind, name, value);
            continue;
        }
        if (value[0] == '\0') {
            continue;
        }
        if (Whole(*rule, value)) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, %s Property name [%s] value [%s] matched regex [%s]", kMatch12Fn,
                            kind, name, value, rule->getValue());
        } else {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, %s Property name [%s] value [%s] does not match regex [%s]",
                            kMatch12Fn, kind, name, value, rule->getValue());
            return false;
        }
    }
    return true;
}

// Group or instance: tested only when the rule compiled and the transaction has the name.
bool PartMatches(const CRegularExpression* re, const char* subject, const char* kind)
{
    if (re == nullptr || subject == nullptr || !re->readyToMatch()) {
        return true;
    }
    if (Whole(*re, subject)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Application %s[%s] matched regex [%s]", kMatch12Fn, kind, subject,
                        re->getValue());
        return true;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Application %s[%s] does not match regex [%s]", kMatch12Fn, kind, subject,
                    re->getValue());
    return false;
}

}  // namespace

signed char CPattern::match(const char* host, const char* app, const char* appGroup, const char* appInstance,
                            const char* user, const char* trans, long appPropertyCount, const TArmName* appNames,
                            const TArmName* appValues, long transPropertyCount, const TArmName* transNames,
                            const TArmName* transValues) const
{
    const signed char result = match(host, app, user, trans);
    if (result != kMatch) {
        return result;
    }
    if (!PartMatches(VAppGroupRE.get(), appGroup, "group") ||
        !PartMatches(VAppInstanceRE.get(), appInstance, "instance")) {
        // Group, instance and property mismatches share kInvalid with bad arguments, so the result
        // alone does not tell a caller which it was; at the highest log level the log names the
        // part that failed.
        return kInvalid;
    }
    if (VAppProperties && !PropertiesMatch(VAppProperties.get(), "Application", appPropertyCount, appNames, appValues)) {
        return kInvalid;
    }
    if (VTransProperties &&
        !PropertiesMatch(VTransProperties.get(), "Transaction", transPropertyCount, transNames, transValues)) {
        return kInvalid;
    }
    return kMatch;
}

// The text stops at the first "##", unlike that of get_pszApp, which is complete.
const char* CPattern::getAppExpression() const
{
    return VAppRE ? VAppRE->getValue() : nullptr;
}

// The text stops where the property rules begin, unlike that of get_pszTrans.
const char* CPattern::getTransExpression() const
{
    return VTransRE ? VTransRE->getValue() : nullptr;
}

bool CPattern::getAppProperties(std::vector<std::pair<std::string, std::string>>& out) const
{
    // Clearing first means that a false result leaves out empty instead of holding old entries.
    out.clear();
    if (!VAppProperties) {
        return false;
    }
    CollectRules(VAppProperties.get(), out);
    return true;
}

bool CPattern::getTransProperties(std::vector<std::pair<std::string, std::string>>& out) const
{
    out.clear();
    if (!VTransProperties) {
        return false;
    }
    CollectRules(VTransProperties.get(), out);
    return true;
}

void CPattern::toString() const
{
    // Returns before any formatting, since building the hex texts would be wasted work at lower
    // log levels.
    if (!LogMax()) {
        return;
    }
    // Takes exactly one text argument, which is why the fixed lines below go through "%s".
    auto line = [](const char* format, const char* text) { CzelLog::LogMsg(kAll, VAKT_LOG_MAX, format, text); };
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** BEGIN CPattern(SPattern) Dump *****");
    char hex[2 + 2 * CUUID::kSize + 1];
    std::snprintf(hex, sizeof(hex), "0x");
    for (int i = 0; i < CUUID::kSize; ++i) {
        // Each write puts two digits and a NUL, and the next write starts on that NUL. Byte i
        // lands at offset 2 + 2 * i, behind the "0x".
        std::snprintf(hex + 2 + 2 * i, 3, "%02X", VPatternUUID.GetBytes()[i]);
    }
    line("PatternUUID =%s", hex);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "lPolicyID          =%d", static_cast<int>(lPolicyID));
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "lPatternID         =%d", static_cast<int>(lPatternID));
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "lRootPatternID     =%d", static_cast<int>(lRootPatternID));
    // Room for 32 digits from the 16 bytes, 8 digits of the transid and the NUL, 41 characters in
    // all.
    char parent[2 * 16 + 8 + 1];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(parent + 2 * i, 3, "%02X", lParentTransUUID.bytes()[i]);
    }
    std::snprintf(parent + 32, 9, "%08X", static_cast<unsigned>(lParentTransUUID.get_transid()));
    line("lParentTransUUID   =%s", parent);
    if (pszUser) line("pszUser          =%s", pszUser.get()); else line("%s", "pszUser          =NULL");
    if (pszHost) line("pszHost          =%s", pszHost.get()); else line("%s", "pszHost          =NULL");
    if (pszApp) line("pszApp           =%s", pszApp.get()); else line("%s", "pszApp           =NULL");
    if (pszAppGroup) line("pszAppGroup      =%s", pszAppGroup.get());
    if (pszAppInstance) line("pszAppInstance   =%s", pszAppInstance.get());
    if (VAppProperties) {
        line("%s", "App Properties:");
        logProperties(VAppProperties.get());
    }
    // Shows the expression without its rules, which are listed on their own below; pszApp above is
    // shown in full.
    if (VTransRE && getTransExpression() != nullptr) {
        line("pszTrans         =%s", getTransExpression());
    } else {
        line("%s", "pszTrans         =NULL");
    }
    if (VTransProperties) {
        line("%s", "Transaction Properties:");
        logProperties(VTransProperties.get());
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** END CPattern(SPattern) Dump *****");
}

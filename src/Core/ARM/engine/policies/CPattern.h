// A compiled transaction pattern: the matching rule of edge policies and
// thresholds. Regular expressions over host, application (with group,
// instance and property rules), user and transaction names, the IDs that tie
// it to a policy, and an MD5-derived UUID. Immutable after construction;
// every copy recompiles its expressions.
#ifndef CPATTERN_H
#define CPATTERN_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmName.h"
#include "engine/model/TArmTransUUID.h"

class CRegularExpression;
class TSAVLTree;
struct TPatternFields;

class CPattern {
public:
    // Results of match.
    static constexpr signed char kMatch = 0;
    static constexpr signed char kInvalid = 1;
    static constexpr signed char kHostMismatch = 2;
    static constexpr signed char kAppMismatch = 3;
    static constexpr signed char kUserMismatch = 4;
    static constexpr signed char kTransMismatch = 5;

    CPattern();
    CPattern(long policyID, long patternID, long rootPatternID, const TArmTransUUID& parentTransUUID,
             const char* user, const char* host, const char* app, const char* trans);
    // From a decoded record (DecodeTransactionPattern).
    explicit CPattern(const TPatternFields& fields);
    // A rebuilt copy; null gives the empty pattern.
    explicit CPattern(const CPattern* other);
    CPattern(const CPattern& other) : CPattern(&other) {}
    CPattern& operator=(const CPattern&) = delete;
    ~CPattern();

    // 0 match, 1 invalid arguments, 2 host, 3 application, 4 user, 5 transaction mismatch.
    signed char match(const char* host, const char* app, const char* user, const char* trans) const;
    // The four-text result when not 0; else 1 for a group, instance or
    // property mismatch, or 0.
    signed char match(const char* host, const char* app, const char* appGroup, const char* appInstance,
                      const char* user, const char* trans, long appPropertyCount, const TArmName* appNames,
                      const TArmName* appValues, long transPropertyCount, const TArmName* transNames,
                      const TArmName* transValues) const;

    CUUID getUUID() const { return VPatternUUID; }
    // The dump, only when the engine log level is MAX.
    void toString() const;

    long get_lPolicyID() const { return lPolicyID; }
    long get_lPatternID() const { return lPatternID; }
    long get_lRootPatternID() const { return lRootPatternID; }
    const TArmTransUUID& get_lParentTransUUID() const { return lParentTransUUID; }
    // Null when absent.
    const char* get_pszUser() const { return pszUser.get(); }
    const char* get_pszHost() const { return pszHost.get(); }
    const char* get_pszApp() const { return pszApp.get(); }
    const char* get_pszAppGroup() const { return pszAppGroup.get(); }
    const char* get_pszAppInstance() const { return pszAppInstance.get(); }
    const char* get_pszTrans() const { return pszTrans.get(); }
    // The expression texts matched against application and transaction names.
    const char* getAppExpression() const;
    const char* getTransExpression() const;
    // The field whose expression did not compile (so the pattern can never
    // match), or null.
    const char* InvalidExpression() const;
    // Property rules (name, value expression) in ascending name order;
    // the bool tells whether the tree exists.
    bool getAppProperties(std::vector<std::pair<std::string, std::string>>& out) const;
    bool getTransProperties(std::vector<std::pair<std::string, std::string>>& out) const;

private:
    void CPatternInit(long policyID, long patternID, long rootPatternID, const TArmTransUUID& parentTransUUID,
                      const char* user, const char* host, const char* app, const char* trans);
    void SplitAndParse(const char* app, const char* trans);
    void FreeREs();

    CUUID VPatternUUID;
    long lPolicyID = 0;
    long lPatternID = 0;
    long lRootPatternID = 0;
    TArmTransUUID lParentTransUUID;
    std::unique_ptr<char[]> pszUser;
    std::unique_ptr<char[]> pszHost;
    std::unique_ptr<char[]> pszApp;
    std::unique_ptr<char[]> pszAppGroup;
    std::unique_ptr<char[]> pszAppInstance;
    std::unique_ptr<char[]> pszTrans;
    std::unique_ptr<CRegularExpression> VHostRE;
    std::unique_ptr<CRegularExpression> VAppRE;
    std::unique_ptr<CRegularExpression> VUserRE;
    std::unique_ptr<CRegularExpression> VTransRE;
    std::unique_ptr<CRegularExpression> VAppGroupRE;
    std::unique_ptr<CRegularExpression> VAppInstanceRE;
    std::unique_ptr<TSAVLTree> VAppProperties;
    std::unique_ptr<TSAVLTree> VTransProperties;
};

// Copies [from, to) NUL-terminated into *out, allocating to - from + 1
// bytes first when allocate is set.
void getString(const char* from, const char* to, char** out, bool allocate);
// Parses one "name=value" rule into the tree; where parsing goes on, or
// null when the rule has no "=".
const char* getNameValue(TSAVLTree* tree, const char* text, const char* separator, const char* nextSeparator);

#endif

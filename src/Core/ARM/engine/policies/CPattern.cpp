#include "CPattern.h"

#include "CRegularExpression.h"
#include "PolicyRecords.h"
#include "TSAVLTree.h"

CPattern::CPattern() = default;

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

CPattern::CPattern(const CPattern* other)
{
    if (other != nullptr) {
        CPatternInit(other->lPolicyID, other->lPatternID, other->lRootPatternID, other->lParentTransUUID,
                     other->get_pszUser(), other->get_pszHost(), other->get_pszApp(), other->get_pszTrans());
    }
}

CPattern::~CPattern() { FreeREs(); }

void CPattern::CPatternInit(long policyID, long patternID, long rootPatternID, const TArmTransUUID& parent,
                            const char*, const char*, const char*, const char*)
{
    lPolicyID = policyID;
    lPatternID = patternID;
    lRootPatternID = rootPatternID;
    lParentTransUUID = parent;
}

void CPattern::SplitAndParse(const char*, const char*) {}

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

signed char CPattern::match(const char*, const char*, const char*, const char*) const { return kInvalid; }

signed char CPattern::match(const char*, const char*, const char*, const char*, const char*, const char*, long,
                            const TArmName*, const TArmName*, long, const TArmName*, const TArmName*) const
{
    return kInvalid;
}

void CPattern::toString() const {}
const char* CPattern::getAppExpression() const { return nullptr; }
const char* CPattern::getTransExpression() const { return nullptr; }
bool CPattern::getAppProperties(std::vector<std::pair<std::string, std::string>>&) const { return false; }
bool CPattern::getTransProperties(std::vector<std::pair<std::string, std::string>>&) const { return false; }

void getString(const char*, const char*, char**, bool) {}
const char* getNameValue(TSAVLTree*, const char*, const char*, const char*) { return nullptr; }

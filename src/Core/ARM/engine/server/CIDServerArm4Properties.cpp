// The texts that describe an ARM 4.0 transaction: the flattened
// application and transaction texts of its records, its names and
// property lists for the thresholds, and its completed image.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerArm4Support.h"
#include "engine/model/CStartedTransaction.h"
#include "util/log/CzelLog.h"

using arm4::HexID;
using arm4::Pin;

namespace {

const char kMerge[] = "CIDServer::mergeProperties(CCompletedTransaction&)";
const char kInstanceData[] = "CIDServer::GetTransactionInstanceData(..)";
const char kCompleted[] = "CIDServer::getCompletedTrans";
// Counted in bytes, not characters. A text of exactly 2047 bytes passes through Bounded whole.
constexpr size_t kTextMax = 2047;

// Cut to the buffer's size, never inside a UTF-8 character.
std::string Bounded(std::string text) {
    if (text.size() <= kTextMax) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut moves
    // back to the lead byte of that character, so the whole character goes. With a three-byte
    // character at 2045 to 2047, end steps from 2047 to 2045 and the text keeps 2045 bytes.
    size_t end = kTextMax;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Says whether a property goes into the text. Just the one called special can be left out, and
// then if its value is empty or starts with a space. Any other name is kept, even with an empty
// value.
bool Kept(const char* name, const char* value, const char* special) {
    if (std::strcmp(name, special) != 0) return true;
    return value[0] != '\0' && value[0] != ' ';
}
bool Kept(const TArmName& name, const TArmName& value, const char* special) {
    return Kept(name.get_name(), value.get_name(), special);
}

// The context values an instance holds: no more than its count says, nor
// than it has (a damaged journal entry may say otherwise).
size_t HeldContextValues(const CArmTransactionInstance& instance) {
    // A negative count is raised to 0 before the cast, as it would otherwise turn into a huge
    // size_t. A count of 5 with 3 values gives 3; a count of -1 gives 0.
    return std::min(instance.contextProperties().size(),
                    static_cast<size_t>(std::max<int32_t>(instance.getContextPropertyCount(), 0)));
}

// The record's texts: what its class and instance fix, and its own
// context values (the instance may hold fewer than the class has names).
void SetTexts(const CIDServerArm4Texts::TFixed& fixed, CCompletedTransaction& record) {
    record.set_VTransactionDetail(fixed.detail);
    record.set_VApplicationName(fixed.app);
    // Shared with the kept texts: a record of such a class copies no text.
    if (fixed.contextNames.empty()) {
        record.set_VTransactionName(fixed.tranName);
        return;
    }
    // Works on a copy, since fixed may be the kept entry that later records read too, while the
    // values added below belong to this record.
    std::string tran = fixed.tran;
    const std::vector<TArmName>& values = record.contextProperties();
    const size_t held = HeldContextValues(record);
    // Runs over the class's names, not the record's values, so a name without a value is still
    // written, with nothing after the equals sign. For names Region and URI with the single value
    // EU, it appends "#c#Region=EU" and leaves URI out because its value is empty.
    for (size_t i = 0; i < fixed.contextNames.size(); ++i) {
        const char* value = i < held ? values[i].get_name() : "";
        if (Kept(fixed.contextNames[i].c_str(), value, "URI")) tran.append("#c#").append(fixed.contextNames[i]).append("=").append(value);
    }
    // Cut after joining, so the limit holds for the fixed part and the context values together.
    record.set_VTransactionName(TArmName(Bounded(std::move(tran)).c_str()));
}

}  // namespace

// Follows the class to its application by UUID and finds the application instance by handle,
// copying their texts into the result. A missing class sets rc to -50000. A missing application or
// instance leaves rc at 0 with found not set, so callers have to test both.
arm4::Description arm4::Describe(CIDServer& ids, const CArmTransactionInstance& instance, const CUUID& classId,
                                 long long instanceHandle, const char* fn, long* rc) {
    Description d;
    *rc = 0;
    CArm4TransactionClass classKey(classId);
    Pin<CArm4TransactionClass> tran(*ids.VArm4TransactionList, classKey);
    if (!tran) {
        *rc = -50000;
        return d;
    }
    CArm4Application appKey(tran->getAppUUID());
    Pin<CArm4Application> app(*ids.VARM4ApplicationList, appKey);
    CArm4ApplicationInstance instanceKey(instanceHandle);
    Pin<CArm4ApplicationInstance> inst(*ids.VArm4ApplicationInstanceList, instanceKey);
    // Comes from the record itself, not the registries, so it is filled even when the application
    // or its instance is missing.
    d.user = instance.get_VUserName();
    if (!app)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to locate application uuid[%s]", fn,
                        HexID(tran->getAppUUID()).c_str());
    if (!inst)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to locate application instance[%lld]", fn,
                        instanceHandle);
    // Tested after both log lines, so that one call reports both when neither is there.
    if (!app || !inst) return d;
    d.found = true;
    d.app = app->getApplicationName();
    d.group = inst->getApplicationGroupName();
    d.instance = inst->getApplicationInstanceName();
    d.tran = tran->getTransactionName();
    long ai = app->getIdentityCount(), ac = app->getContextCount();
    // The getters below write through data(), so each vector must have its full length beforehand.
    d.appIdentityNames.resize(static_cast<size_t>(ai));
    d.appIdentityValues.resize(static_cast<size_t>(ai));
    d.appContextNames.resize(static_cast<size_t>(ac));
    d.appContextValues.resize(static_cast<size_t>(ac));
    if (ai > 0) app->getIdentityNames(d.appIdentityNames.data()), app->getIdentityValues(d.appIdentityValues.data());
    // Context names belong to the application, but their values to the application instance: two
    // instances of one application share the names and may differ in the values.
    if (ac > 0) app->getContextNames(d.appContextNames.data()), inst->getContextValues(d.appContextValues.data());
    long ti = tran->getIdentityCount(), tc = tran->getContextCount();
    d.tranIdentityNames.resize(static_cast<size_t>(ti));
    d.tranIdentityValues.resize(static_cast<size_t>(ti));
    d.tranContextNames.resize(static_cast<size_t>(tc));
    if (ti > 0)
        tran->getIdentityNames(d.tranIdentityNames.data()), tran->getIdentityValues(d.tranIdentityValues.data());
    if (tc > 0) tran->getContextNames(d.tranContextNames.data());
    // The instance may hold fewer values than the class has names.
    const std::vector<TArmName>& held = instance.contextProperties();
    // Copies the held values, then fits them to the class's name count, so names and values can be
    // indexed together. Two held values for four names give two empty ones at the end; five for
    // three names lose the last two.
    std::vector<TArmName> values(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(HeldContextValues(instance)));
    values.resize(static_cast<size_t>(std::max<long>(tc, 0)));
    d.tranContextValues = values;
    return d;
}

// Fills the record's application, transaction and detail texts. It tries the kept texts for this
// class and application instance first, and on a miss builds them through Describe and keeps them
// for the next record.
void CIDServer::mergeProperties(CCompletedTransaction& record) {
    if (record.get_VArmVersion() != 4) return;
    const CUUID classId = record.getTransactionClassUUID();
    const long long handle = record.get_Arm4AppInstanceHandle();
    // Read before the registries are. If a registration finishes while the texts are being built,
    // they are kept under the older count, not passed off as current under the new one. The
    // acquire pairs with the release in TChanged.
    const uint64_t changes = VArm4Changes.load(std::memory_order_acquire);
    if (VArm4Texts.With(classId.GetBytes(), handle, changes,
                        [&](const CIDServerArm4Texts::TFixed& fixed) { SetTexts(fixed, record); }))
        return;
    long rc = 0;
    arm4::Description d = arm4::Describe(*this, record, classId, handle, kMerge, &rc);
    // Both early returns leave the record's texts as they were and keep nothing, so the next
    // record of this class looks again.
    if (rc != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to locate transaction uuid[%s]", kMerge,
                        HexID(record.getTransactionUUID()).c_str());
        return;
    }
    if (!d.found) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to get transaction instance data!", kMerge);
        return;
    }
    // Application, group and instance come first, then identity and context pairs, as in
    // "Shop##Web##node1#i#Tier=Front#c#Zone=A".
    std::string app = std::string(d.app.get_name()) + "##" + d.group.get_name() + "##" + d.instance.get_name();
    for (size_t i = 0; i < d.appIdentityNames.size(); ++i)
        app += std::string("#i#") + d.appIdentityNames[i].get_name() + "=" + d.appIdentityValues[i].get_name();
    for (size_t i = 0; i < d.appContextNames.size(); ++i)
        app += std::string("#c#") + d.appContextNames[i].get_name() + "=" + d.appContextValues[i].get_name();
    CIDServerArm4Texts::TFixed fixed;
    fixed.app = TArmName(Bounded(app).c_str());
    // Left at full length: SetTexts may still append context values, and cuts the joined text
    // then.
    fixed.tran = d.tran.get_name();
    for (size_t i = 0; i < d.tranIdentityNames.size(); ++i)
        if (Kept(d.tranIdentityNames[i], d.tranIdentityValues[i], "URII"))
            fixed.tran += std::string("#i#") + d.tranIdentityNames[i].get_name() + "=" + d.tranIdentityValues[i].get_name();
    for (const TArmName& name : d.tranContextNames) fixed.contextNames.emplace_back(name.get_name());
    fixed.detail = d.tran;
    // Without context names the text is the same for each record of this class and instance, so it
    // is cut and converted once. SetTexts reads tranName in this case alone.
    if (fixed.contextNames.empty()) fixed.tranName = TArmName(Bounded(fixed.tran).c_str());
    // Has to come before Keep, which is given fixed by move.
    SetTexts(fixed, record);
    VArm4Texts.Keep(classId.GetBytes(), handle, changes, std::move(fixed));
}

// Hands out the names and the paired property lists of a transaction. The arrays come from new[]
// and pass to the caller, who must free them with delete[]. Counts and pointers are cleared first,
// so an early return leaves nothing to free.
long CIDServer::GetTransactionInstanceData(const CArmTransactionInstance* instance, TArmName& appName,
                                           TArmName& appGroup, TArmName& appInstance, TArmName& userName,
                                           TArmName& transName, long* appCount, TArmName** appNames,
                                           TArmName** appValues, long* transCount, TArmName** transNames,
                                           TArmName** transValues) {
    *appCount = *transCount = 0;
    *appNames = *appValues = *transNames = *transValues = nullptr;
    if (instance == nullptr) return VAKT_GENERIC_ERROR;
    // Other versions get their three names from the overload that takes a class ID; their property
    // lists stay empty.
    if (instance->get_VArmVersion() != 4) {
        (void)GetTransactionInstanceData(instance->get_VTransClassID(), appName, userName, transName, nullptr);
        return 0;
    }
    long rc = 0;
    arm4::Description d = arm4::Describe(*this, *instance, instance->getTransactionClassUUID(),
                                         instance->get_Arm4AppInstanceHandle(), kInstanceData, &rc);
    if (rc != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to locate transaction class!", kInstanceData);
        return rc;
    }
    userName = d.user;
    // Still returns 0: the caller gets the user name with both counts at 0, since the class itself
    // was found.
    if (!d.found) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s Unable to get transaction instance data!",
                        kInstanceData);
        return 0;
    }
    appName = d.app;
    appGroup = d.group;
    appInstance = d.instance;
    transName = d.tran;
    // Puts the identity entries first and the context entries behind them, for names and values
    // alike, so index i means the same property in both arrays. Two identity and one context entry
    // give a count of 3, with the context one at index 2. An empty list leaves the pointer null.
    auto fill = [](const std::vector<TArmName>& a, const std::vector<TArmName>& b, long* count, TArmName** out) {
        *count = static_cast<long>(a.size() + b.size());
        if (*count == 0) return;
        *out = new TArmName[static_cast<size_t>(*count)];
        std::copy(a.begin(), a.end(), *out);
        std::copy(b.begin(), b.end(), *out + a.size());
    };
    fill(d.appIdentityNames, d.appContextNames, appCount, appNames);
    // Writes the same count a second time: Describe gives the value lists the lengths of their
    // name lists.
    fill(d.appIdentityValues, d.appContextValues, appCount, appValues);
    fill(d.tranIdentityNames, d.tranContextNames, transCount, transNames);
    fill(d.tranIdentityValues, d.tranContextValues, transCount, transValues);
    return 0;
}

// Copies the started transaction into a completed record and adds its texts, by edge policy,
// through mergeProperties, or from the ARM 2 registries. A failed lookup is logged and the record
// is returned without those texts.
CCompletedTransaction CIDServer::getCompletedTrans(CStartedTransaction* started, bool useEdgePolicy) {
    CCompletedTransaction record(*started);
    // A transaction without a parent correlator is an edge. Its policy then decides whether the
    // texts come from the pattern or from the registrations.
    if (useEdgePolicy && started->get_VParentCorrelator() == nullptr) {
        // Fetched on the first edge transaction and reused by later calls.
        static CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();
        const CArmCorrelator* c = started->get_VCorrelator();
        std::shared_ptr<CEdgePolicy> policy =
            policies && c ? policies->FindEdgePolicy(static_cast<TArmPolicyID>(c->get_VPolicyID())) : nullptr;
        if (!policy)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "%s ERROR: Failed to find CEdgePolicy for this edge transaction with Policy ID [%d]",
                            kCompleted, c ? static_cast<int>(c->get_VPolicyID()) : 0);
        else if (policy->IsAggregateByPattern())
            policy->SetHUATStrings(record);
        else
            mergeProperties(record);
    } else if (started->get_VArmVersion() == 4) {
        mergeProperties(record);
    } else {
        TArmName app, user, tran;
        char* detail = nullptr;
        long rc = GetTransactionInstanceData(started->get_VTransClassID(), app, user, tran, &detail);
        if (rc == 0) {
            record.set_VApplicationName(app);
            record.set_VUserName(user);
            record.set_VTransactionName(tran);
            record.set_VTransactionDetail(detail);
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "%s ERROR: Failed [%d] to get Trans Instance data for ARM2 transaction with "
                            "TransClassID [%d]",
                            kCompleted, static_cast<int>(rc), static_cast<int>(started->get_VTransClassID()));
        }
        // Reached after success and failure alike. If the call set no detail the pointer is still
        // null, and delete[] then does nothing.
        delete[] detail;
    }
    return record;
}

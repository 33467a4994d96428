// Description-string (HUAT) blocks: the host, user, application and
// transaction names, and for ARM 4.0 the group, instance and properties,
// appended to an instance's extended metric data. A block is built whole
// in one buffer or not at all.
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerArm4Support.h"
#include "engine/model/CStartedTransaction.h"
#include "util/log/CzelLog.h"

namespace {

const char kResource[] = "com.norvale.kestrana.quelda.arm.resource.ArmMetricsResource";
// Both limits follow from the block's format: a string's length is stored in two bytes and the
// number of pairs in one.
constexpr size_t kMaxString = 0xFFFF;
constexpr size_t kMaxPairs = 0xFF;

const TArmName& Host() {
    // Read once and kept for the life of the process, so a later change of the host name does not
    // show in new blocks.
    static const TArmName host = [] {
        char buffer[256] = {};
        CEUInfo::GetEndPointUTF8(buffer, sizeof buffer);
        return TArmName(buffer);
    }();
    return host;
}

// The block under construction; fails as a whole when a part does not fit.
class Block {
public:
    // Existing metric data stays in front. The resource name, a count byte and the pairs follow,
    // so storing the finished block loses nothing that was there.
    explicit Block(const char* existing, int length) {
        if (existing != nullptr && length > 0) VBytes.assign(existing, existing + length);
        String(kResource, std::strlen(kResource));
        // Remembered as an index and not as a pointer, because the vector may move its bytes as it
        // grows. Finish writes the real count here.
        VCountAt = VBytes.size();
        VBytes.push_back('\0');
    }
    // Name and value are each written as a two-byte length and the text without a NUL.
    // Pair("L_App", "web") adds 2 + 5 + 2 + 3 = 12 bytes.
    void Pair(const std::string& name, const char* value) {
        String(name.data(), name.size());
        String(value, std::strlen(value));
        ++VPairs;
    }
    // On success the caller owns the new array and must release it with delete[]. On failure
    // neither output is touched, so callers have to set them beforehand.
    bool Finish(char** block, int* length) {
        if (!VOk || VPairs > kMaxPairs) return false;
        VBytes[VCountAt] = static_cast<char>(VPairs);
        *block = new char[VBytes.size()];
        std::memcpy(*block, VBytes.data(), VBytes.size());
        *length = static_cast<int>(VBytes.size());
        return true;
    }

private:
    void String(const char* text, size_t n) {
        // One string that is too long spoils the whole block: later pairs are still appended, but
        // Finish refuses the result.
        if (n > kMaxString) {
            VOk = false;
            return;
        }
        uint16_t len = static_cast<uint16_t>(n);
        const char* p = reinterpret_cast<const char*>(&len);
        VBytes.insert(VBytes.end(), p, p + sizeof len);
        VBytes.insert(VBytes.end(), text, text + n);
    }
    std::vector<char> VBytes;
    size_t VCountAt = 0;
    size_t VPairs = 0;
    bool VOk = true;
};

// Filters only the one special name, which is dropped when its value is empty or begins with a
// space. With special "URI", a pair named "Port" is kept even when its value is empty.
bool Kept(const TArmName& name, const TArmName& value, const char* special) {
    if (std::strcmp(name.get_name(), special) != 0) return true;
    return value.get_name()[0] != '\0' && value.get_name()[0] != ' ';
}

}  // namespace

// Decides whether an instance gets description strings. A save level below 1 or a parent
// correlator rules them out. Without a correlator or a matching policy they are saved; otherwise
// the policy must not be in discovery mode and must aggregate by pattern.
bool savingHUATStrings(CArmTransactionInstance* instance) {
    if (instance == nullptr || CEUInfo::getSaveTransStringsLevel() < 1) return false;
    if (instance->get_VParentCorrelator() != nullptr) return false;
    const CArmCorrelator* c = instance->get_VCorrelator();
    if (c == nullptr) return true;
    static CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();
    std::shared_ptr<CEdgePolicy> policy =
        policies ? policies->FindEdgePolicy(static_cast<TArmPolicyID>(c->get_VPolicyID())) : nullptr;
    if (!policy) return true;
    if (policy->IsDiscoveryMode()) return false;
    return policy->IsAggregateByPattern();
}

// check is false when the caller has already applied savingHUATStrings. The outputs are cleared
// once the tests have passed, so a failed build leaves a null block.
bool CIDServer::getEMInfo(CCompletedTransaction* record, bool check, char** block, int* length) {
    if (record == nullptr || block == nullptr || length == nullptr) return false;
    if (check && !savingHUATStrings(record)) return false;
    *block = nullptr;
    *length = 0;
    Block b(record->get_VExtendedMetrics(), record->get_VExtendedMetricsLength());
    b.Pair("L_Host", Host().get_name());
    b.Pair("L_User", record->get_VUserName().get_name());
    b.Pair("L_App", record->get_VApplicationName().get_name());
    b.Pair("L_Trans", record->get_VTransactionName().get_name());
    if (!b.Finish(block, length)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: new char[%d] failed, won't be able to set HUAT strings.",
                        "getEMInfo(CCompletedTransaction,bool,char**,int*)", 0);
        return false;
    }
    return true;
}

bool CIDServer::getEMInfo(CStartedTransaction* started, char** block, int* length) {
    if (started == nullptr || !savingHUATStrings(started)) return false;
    // The test above ran on the started transaction itself. This temporary image supplies the
    // names in the form the record overload reads, and passing false avoids a second test on it.
    CCompletedTransaction image = getCompletedTrans(started, false);
    return getEMInfo(&image, false, block, length);
}

bool CIDServer::getEMInfo(CArmTransactionInstance* instance, const arm_id_t& classId, long long instanceHandle,
                          char** block, int* length) {
    static const char kFn[] = "getEMInfo(CArmTransactionInstance*)";
    if (instance == nullptr || block == nullptr || length == nullptr || !savingHUATStrings(instance)) return false;
    // The class and instance of the call, the user and values of the instance.
    long rc = 0;
    // Describe reports two kinds of failure: rc is nonzero when the class is not registered, and
    // found is false when the application or the instance is missing. Both must be checked before
    // d is used.
    arm4::Description d = arm4::Describe(*this, *instance, CUUID(classId.id_u.uint8), instanceHandle, kFn, &rc);
    if (rc != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s, ERROR: Unable to find CArm4TransactionClass for input tran_id, won't be able to save "
                        "HUAT strings.",
                        kFn);
        return false;
    }
    if (!d.found) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s, ERROR: Unable to find CArm4ApplicationInstance for input app_handle[%ld], won't be able "
                        "to save HUAT strings.",
                        kFn, static_cast<long>(instanceHandle));
        return false;
    }
    Block b(instance->get_VExtendedMetrics(), instance->get_VExtendedMetricsLength());
    b.Pair("L_Host", Host().get_name());
    b.Pair("L_User", d.user.get_name());
    b.Pair("L_App", d.app.get_name());
    b.Pair("L_AppGroup", d.group.get_name());
    b.Pair("L_AppInst", d.instance.get_name());
    // Names and values are parallel lists matched by index, so each value list must be at least as
    // long as its name list.
    for (size_t i = 0; i < d.appIdentityNames.size(); ++i)
        b.Pair(std::string("LAP_") + d.appIdentityNames[i].get_name(), d.appIdentityValues[i].get_name());
    for (size_t i = 0; i < d.appContextNames.size(); ++i)
        b.Pair(std::string("LAP_") + d.appContextNames[i].get_name(), d.appContextValues[i].get_name());
    b.Pair("L_Trans", d.tran.get_name());
    // Transaction properties pass through Kept, which drops a blank "URII" here and a blank "URI"
    // among the context values below. Application properties are not filtered.
    for (size_t i = 0; i < d.tranIdentityNames.size(); ++i)
        if (Kept(d.tranIdentityNames[i], d.tranIdentityValues[i], "URII"))
            b.Pair(std::string("LTP_") + d.tranIdentityNames[i].get_name(), d.tranIdentityValues[i].get_name());
    for (size_t i = 0; i < d.tranContextNames.size(); ++i)
        if (Kept(d.tranContextNames[i], d.tranContextValues[i], "URI"))
            b.Pair(std::string("LTP_") + d.tranContextNames[i].get_name(), d.tranContextValues[i].get_name());
    if (!b.Finish(block, length)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s, ERROR: new char[%d] failed, won't be able to save HUAT strings for host[%s] user[%s] "
                        "app[%s] trans[%s].",
                        kFn, 0, Host().get_name(), d.user.get_name(), d.app.get_name(), d.tran.get_name());
        return false;
    }
    return true;
}

namespace {
void Store(CArmTransactionInstance* instance, bool built, char* block, int length) {
    // The block is freed right after this call, so the setter must not keep the pointer. When
    // nothing was built, the instance keeps its old data and delete[] on a null block does
    // nothing.
    if (built) instance->set_VExtendedMetrics(block, length);
    delete[] block;
}
}  // namespace

// The new block begins with the record's existing data, so a second call on the same record would
// append the strings again.
void CIDServer::saveHUATStrings(CCompletedTransaction* record) {
    char* block = nullptr;
    int length = 0;
    bool built = getEMInfo(record, true, &block, &length);
    // For a null record getEMInfo returns before it allocates, so skipping Store leaks nothing.
    if (record) Store(record, built, block, length);
}

void CIDServer::saveHUATStrings(CStartedTransaction* started) {
    char* block = nullptr;
    int length = 0;
    bool built = getEMInfo(started, &block, &length);
    if (started) Store(started, built, block, length);
}

void CIDServer::saveHUATStrings(CArmTransactionInstance* instance, const arm_id_t& classId,
                                long long instanceHandle) {
    // Must start as null: this getEMInfo overload does not clear its outputs, and Store deletes
    // whatever the pointer holds.
    char* block = nullptr;
    int length = 0;
    bool built = getEMInfo(instance, classId, instanceHandle, &block, &length);
    if (instance) Store(instance, built, block, length);
}

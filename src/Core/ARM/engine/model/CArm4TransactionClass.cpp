/*
 * Gives a transaction definition an ID computed from its content, so equal definitions get equal
 * IDs. The main constructor copies its arguments into members and then hashes them, while the
 * ID-only constructor makes an object fit for comparison in the tree. Metric definitions are bound
 * afterwards to numbered slots and take no part in the ID. createMessage finally turns the members
 * and the bound slots into a registration payload.
 */
#include "engine/model/CArm4TransactionClass.h"

#include <cstring>

#include "util/md5/CMD5Generator.h"
#include "engine/model/CSubbuffer.h"

CArm4TransactionClass::CArm4TransactionClass(const TArmName& name, const CUUID& applicationID,
                                             long identityCount, const TArmName* identityNames,
                                             const TArmName* identityValues, long contextCount,
                                             const TArmName* contextNames, const TArmName& uri)
    : VProperties(identityCount, identityNames, identityValues, contextCount, contextNames),
      VURI(uri),
      VApplicationID(applicationID),
      VName(name) {
    // The order of these updates is part of the ID: feeding the same fields in another order would
    // give the same definition another ID.
    CMD5Generator md5;
    md5.Update(VApplicationID.GetBytes(), CUUID::kSize);
    FeedName(md5, VName);
    VProperties.feed(md5);
    FeedName(md5, VURI);
    VID = md5.getUUID();
}

// Name, application ID and properties stay at their defaults, which is enough for equals and
// greater because they read only VID.
CArm4TransactionClass::CArm4TransactionClass(const CUUID& id) : VID(id) {}

CArm4TransactionClass::~CArm4TransactionClass() {
    for (CArm4MetricMeta*& m : VMetrics) {
        delete m;
        m = nullptr;
    }
}

// The slot owns its own copy, so the caller keeps the definition it passes. A null definition
// empties the slot, and a slot outside 0 to 6 is ignored.
void CArm4TransactionClass::addMetricMeta(char slot, CArm4MetricMeta* definition) {
    if (slot < 0 || slot >= kSlots) return;
    delete VMetrics[int(slot)];
    VMetrics[int(slot)] = definition ? new CArm4MetricMeta(*definition) : nullptr;
}

// The class still owns the object returned; the pointer ends when the slot is bound again or the
// class is destroyed.
CArm4MetricMeta* CArm4TransactionClass::getMetricMeta(char slot) const {
    return slot >= 0 && slot < kSlots ? VMetrics[int(slot)] : nullptr;
}

int CArm4TransactionClass::getMetricCount() const {
    int n = 0;
    for (const CArm4MetricMeta* m : VMetrics) n += m != nullptr;
    return n;
}

bool CArm4TransactionClass::equals(TreeNode& other, int) {
    return VID == static_cast<CArm4TransactionClass&>(other).VID;
}

bool CArm4TransactionClass::greater(TreeNode& other, int) {
    // memcmp compares unsigned bytes from the first one on, so an ID starting with 0x80 ranks
    // above one starting with 0x7F.
    return std::memcmp(VID.GetBytes(), static_cast<CArm4TransactionClass&>(other).VID.GetBytes(),
                       CUUID::kSize) > 0;
}

void CArm4TransactionClass::createMessage(TArmMessage& message) const {
    TArm4RegisterTransaction& r = message.messages.registerTransaction;
    CSubbuffer::copyField(r.tran_name, sizeof r.tran_name, VName.get_name());
    r.flags = 0;
    std::memcpy(r.tran_id, VID.GetBytes(), CUUID::kSize);
    // The flags are not set when there are no properties, and the metric flag is later ORed in, so
    // both rely on the message having been cleared.
    if (!VProperties.empty()) r.subbuffer_flags = ARM4_SB_TRAN_IDENTITY;
    char* area = r.identity;
    VProperties.writeArea(area, area + sizeof r.identity);
    int n = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (VMetrics[slot] == nullptr) continue;
        // Bindings are packed without gaps, each carrying its slot number: with slots 0 and 5
        // bound, bindings[0] holds slot 0, bindings[1] holds slot 5 and the count is 2.
        TArm4MetricBinding& b = r.bindings[n++];
        b.slot = static_cast<uint8_t>(slot);
        std::memcpy(b.metric_id, VMetrics[slot]->getUUID().GetBytes(), CUUID::kSize);
    }
    r.binding_count = n;
    if (n > 0) r.subbuffer_flags |= ARM4_SB_METRIC_BINDINGS;
    std::memcpy(r.app_id, VApplicationID.GetBytes(), CUUID::kSize);
}

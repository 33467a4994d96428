/*
 * Derives an application's ID, holds its metric definitions in a tree and fills its register
 * message. Building from a name leaves the ID at zero: deriveID only computes it, and setUUID
 * stores it. Since equals, greater and createMessage use the stored ID, it must be set before the
 * object is sorted or sent, and changing it inside a tree would break the order. Metric
 * definitions take no part in the ID.
 */
#include "engine/model/CArm4Application.h"

#include <cstring>

#include "util/md5/CMD5Generator.h"
#include "engine/model/CSubbuffer.h"

CArm4Application::CArm4Application(const TArmName& name, long identityCount,
                                   const TArmName* identityNames, const TArmName* identityValues,
                                   long contextCount, const TArmName* contextNames)
    : VName(name),
      VMetrics(std::make_unique<TSAVLTree>(0, false)),
      VProperties(identityCount, identityNames, identityValues, contextCount, contextNames) {}

// Leaves name, properties and metric tree empty; equals and greater read only VID, so this is
// enough for a search key.
CArm4Application::CArm4Application(const CUUID& id) : VID(id) {}

CArm4Application::~CArm4Application() = default;

CUUID CArm4Application::deriveID() const {
    CMD5Generator md5;
    FeedName(md5, VName);
    VProperties.feed(md5);
    return md5.getUUID();
}

bool CArm4Application::addMetricMeta(CArm4MetricMeta* definition) {
    if (definition == nullptr) return false;
    // The constructor that takes only an ID leaves the tree null, so it is made on first use.
    if (!VMetrics) VMetrics = std::make_unique<TSAVLTree>(0, false);
    return VMetrics->addNode(definition);
}

CArm4MetricMeta* CArm4Application::getMetricMeta(const arm_id_t& metricID) {
    if (!VMetrics) return nullptr;
    // A key on the stack with nothing but the ID will do, because metric definitions compare by ID
    // alone.
    CArm4MetricMeta key(metricID);
    return static_cast<CArm4MetricMeta*>(VMetrics->findNode(&key));
}

long CArm4Application::getMetricDefCount() { return VMetrics ? VMetrics->getSize() : 0; }

void CArm4Application::visit(CArm4MetricMeta* node, int& counter, CArm4MetricMeta** out,
                             int start, int count) {
    // Iterative over the shape, so a deep tree needs no deep stack.
    std::vector<CArm4MetricMeta*> todo;
    if (node) todo.push_back(node);
    while (!todo.empty()) {
        CArm4MetricMeta* n = todo.back();
        todo.pop_back();
        // With start 2 and count 3, nodes 2, 3 and 4 of the walk land in out[0] to out[2]. The
        // walk still runs to the end, so slots past the last node stay untouched.
        if (counter >= start && counter < start + count) out[counter - start] = n;
        ++counter;
        auto* larger = static_cast<CArm4MetricMeta*>(VMetrics->getLarger(n));
        auto* smaller = static_cast<CArm4MetricMeta*>(VMetrics->getSmaller(n));
        // The last one pushed is taken first, so pushing smaller before larger brings out the
        // whole larger subtree first.
        if (smaller) todo.push_back(smaller);
        if (larger) todo.push_back(larger);
    }
}

void CArm4Application::getMetricMetaDefinitions(CArm4MetricMeta** out, int start, int count) {
    if (!VMetrics || out == nullptr) return;
    int counter = 0;
    visit(static_cast<CArm4MetricMeta*>(VMetrics->getRoot()), counter, out, start, count);
}

bool CArm4Application::equals(TreeNode& other, int) {
    return VID == static_cast<CArm4Application&>(other).VID;
}

bool CArm4Application::greater(TreeNode& other, int) {
    return std::memcmp(VID.GetBytes(), static_cast<CArm4Application&>(other).VID.GetBytes(),
                       CUUID::kSize) > 0;
}

void CArm4Application::createMessage(TArmMessage& message) const {
    TArm4RegisterApplication& r = message.messages.registerApplication;
    CSubbuffer::copyField(r.app_name, sizeof r.app_name, VName.get_name());
    r.flags = 0;
    std::memcpy(r.app_id, VID.GetBytes(), CUUID::kSize);
    if (!VProperties.empty()) r.subbuffer_flags = ARM4_SB_APP_IDENTITY;
    VProperties.writeArea(r.identity, r.identity + sizeof r.identity);
}

/*
 * Copies a metric record, derives its ID by MD5 and orders definitions by that ID. Equal
 * application ID, name, format, usage and unit give an equal ID.
 */
#include "engine/model/CArm4MetricMeta.h"

#include <cstring>

#include "util/md5/CMD5Generator.h"

namespace {
// Client fields need not hold their NUL: the copy is cut at the field's end.
void Terminate(TArm4RegisterMetric& r) {
    r.metric_name[sizeof r.metric_name - 1] = '\0';
    r.unit[sizeof r.unit - 1] = '\0';
}
}  // namespace

CArm4MetricMeta::CArm4MetricMeta(const TArm4RegisterMetric& record)
    : VDefinition(record), VDeleteOnRemoval(true) {
    // Must come before DeriveID, which hashes one byte past the measured text; in a full field
    // that is the last byte, made NUL here.
    Terminate(VDefinition);
    VID = DeriveID(VDefinition);
}

// The copy starts with fresh tree links and with VDeleteOnRemoval false, whatever the source had.
CArm4MetricMeta::CArm4MetricMeta(const CArm4MetricMeta& other)
    : TreeNode(), VDefinition(other.VDefinition), VID(other.VID) {}

// A search key: only the ID is set, and the zeroed record gives empty texts.
CArm4MetricMeta::CArm4MetricMeta(const arm_id_t& id) : VID(id.id_u.uint8) {
    std::memset(&VDefinition, 0, sizeof VDefinition);
}

CUUID CArm4MetricMeta::DeriveID(const TArm4RegisterMetric& record) {
    CMD5Generator md5;
    md5.Update(record.app_id, sizeof record.app_id);
    size_t name = strnlen(record.metric_name, sizeof record.metric_name - 1);
    // The NUL is hashed too, so "cpu" feeds four bytes; whatever follows it in the field has no
    // effect.
    md5.Update(reinterpret_cast<const unsigned char*>(record.metric_name), long(name) + 1);
    md5.Update(&record.format, 1);
    md5.Update(reinterpret_cast<const unsigned char*>(&record.usage), sizeof record.usage);
    size_t unit = strnlen(record.unit, sizeof record.unit - 1);
    md5.Update(reinterpret_cast<const unsigned char*>(record.unit), long(unit) + 1);
    return md5.getUUID();
}

bool CArm4MetricMeta::equals(TreeNode& other, int) {
    return VID == static_cast<CArm4MetricMeta&>(other).VID;
}

bool CArm4MetricMeta::greater(TreeNode& other, int) {
    return std::memcmp(VID.GetBytes(), static_cast<CArm4MetricMeta&>(other).VID.GetBytes(), 16) > 0;
}

char* CArm4MetricMeta::toString(int) { return VDefinition.metric_name; }

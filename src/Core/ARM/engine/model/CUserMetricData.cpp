/*
 * Base handling of one metric value: updates and stops overwrite the value and leave the count
 * alone, while saving and loading share one byte order of type, count, value and subclass
 * additions.
 */
#include "engine/model/CUserMetricData.h"

#include <cstring>
#include <memory>

CUserMetricData::CUserMetricData(unsigned long type, const arm_user_metric1_u& value)
    : VCount(1), VType(static_cast<uint32_t>(type)), VValue(value) {}

void CUserMetricData::Update(const arm_user_metric1_u& value) { VValue = value; }

void CUserMetricData::Update(const void*) {}

void CUserMetricData::Stop(const arm_user_metric1_u& value) { VValue = value; }

void CUserMetricData::ResetValue() {
    VCount = 0;
    std::memset(&VValue, 0, sizeof VValue);
}

std::string CUserMetricData::SaveState() const {
    std::string out;
    Put(out, VType);
    Put(out, VCount);
    Put(out, VValue);
    SaveMore(out);
    return out;
}

// The first pass runs on a clone and also refuses leftover bytes; only when it succeeds does the
// second pass write this object.
bool CUserMetricData::LoadState(const std::string& bytes) {
    size_t at = 0;
    uint32_t type = 0;
    if (!Get(bytes, at, type) || type != VType) return false;
    // Loaded into a copy first: a short state leaves this one as it was.
    std::unique_ptr<CUserMetricData> copy(Clone());
    if (!Get(bytes, at, copy->VCount) || !Get(bytes, at, copy->VValue) || !copy->LoadMore(bytes, at) ||
        at != bytes.size())
        return false;
    // The type is read again only to move past it.
    at = 0;
    Get(bytes, at, type);
    Get(bytes, at, VCount);
    Get(bytes, at, VValue);
    return LoadMore(bytes, at);
}

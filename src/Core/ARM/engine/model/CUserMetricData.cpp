#include "CUserMetricData.h"

#include <cstring>

CUserMetricData::CUserMetricData(unsigned long type, const arm_user_metric1_u& value)
    : VCount(1), VType(static_cast<uint32_t>(type)), VValue(value) {}

void CUserMetricData::Update(const arm_user_metric1_u& value) { VValue = value; }

void CUserMetricData::Update(const void*) {}

void CUserMetricData::Stop(const arm_user_metric1_u& value) { VValue = value; }

void CUserMetricData::ResetValue() {
    VCount = 0;
    std::memset(&VValue, 0, sizeof VValue);
}

/*
 * Stores each rule as its own heap copy, so a pointer from GetRule stays valid while further rules
 * are added.
 */
#include "util/vakttime/scheduler/CTimeRules.h"

#include <cstring>

CTimeRules::CTimeRules(const CTimeRules& other)
{
    *this = other;
}

CTimeRules& CTimeRules::operator=(const CTimeRules& other)
{
    if (this == &other)
        return *this;
    // Built aside and swapped in last, so an allocation that throws leaves the old rules in place.
    std::vector<std::unique_ptr<char[]>> copy;
    copy.reserve(other.VRules.size());
    for (const auto& r : other.VRules) {
        const size_t len = std::strlen(r.get());
        copy.emplace_back(new char[len + 1]);
        std::memcpy(copy.back().get(), r.get(), len + 1);
    }
    VRules.swap(copy);
    return *this;
}

void CTimeRules::AddRule(const char* rule)
{
    if (rule == nullptr)
        rule = "";
    const size_t len = std::strlen(rule);
    std::unique_ptr<char[]> copy(new char[len + 1]);
    std::memcpy(copy.get(), rule, len + 1);
    VRules.push_back(std::move(copy));
}

char* CTimeRules::GetRule(int i) const
{
    // Checked before the cast, which would turn a negative index into a huge one.
    if (i < 0 || i >= GetSize())
        return nullptr;
    return VRules[static_cast<size_t>(i)].get();
}

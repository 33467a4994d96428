#ifndef CTIMERULES_H
#define CTIMERULES_H

#include <memory>
#include <vector>

// An owned list of rule texts.
class CTimeRules
{
public:
    CTimeRules() = default;
    CTimeRules(const CTimeRules& other);
    CTimeRules& operator=(const CTimeRules& other);
    virtual ~CTimeRules() = default;

    // A null text is kept as an empty one.
    void AddRule(const char* rule);
    // The i-th rule (0-based) or null.
    char* GetRule(int i) const;
    int GetSize() const { return static_cast<int>(VRules.size()); }

protected:
    void SwapRules(CTimeRules& other) { VRules.swap(other.VRules); }

private:
    std::vector<std::unique_ptr<char[]>> VRules;
};

#endif

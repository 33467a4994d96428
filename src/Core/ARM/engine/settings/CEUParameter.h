// One key and value of a property file section (both folded to lower case
// as read). The order operators make a sorted list keep the reverse of the
// arrival order.
#ifndef CEU_PARAMETER_H
#define CEU_PARAMETER_H

#include <memory>
#include <string>

class CEUParameter {
public:
    CEUParameter() = default;
    CEUParameter(const CEUParameter& other);
    CEUParameter& operator=(const CEUParameter& other);
    ~CEUParameter() = default;

    void SetName(const char* name);
    void SetValue(const char* value);
    const char* GetName() const { return VName ? VName->c_str() : nullptr; }
    const char* GetValue() const { return VValue ? VValue->c_str() : nullptr; }

    // Names equal without regard to case; two missing names are equal.
    bool operator==(const CEUParameter& other) const;
    bool operator!=(const CEUParameter& other) const { return !(*this == other); }
    bool operator<(const CEUParameter&) const { return false; }
    bool operator<=(const CEUParameter&) const { return false; }
    bool operator>(const CEUParameter&) const { return true; }
    bool operator>=(const CEUParameter&) const { return true; }

private:
    std::unique_ptr<std::string> VName;
    std::unique_ptr<std::string> VValue;
};

#endif

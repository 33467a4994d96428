// An owned copy of one ARM name, ordered bytewise so that it can key sorted
// lists and trees. Never holds a null text: absence is the empty text.
#ifndef TARM_NAME_H
#define TARM_NAME_H

#include <cstdint>
#include <iosfwd>
#include <string>

class TArmName {
public:
    TArmName() = default;
    TArmName(const char* text) : VName(text ? text : "") {}  // NOLINT: names convert freely
    TArmName(const TArmName&) = default;
    TArmName(TArmName&&) noexcept = default;
    ~TArmName() = default;
    TArmName& operator=(const TArmName&) = default;
    TArmName& operator=(TArmName&&) noexcept = default;

    void set_name(const char* text) { VName.assign(text ? text : ""); }
    const char* get_name() const { return VName.c_str(); }
    int32_t get_length() const { return static_cast<int32_t>(VName.size()); }

    // strcmp order: unsigned bytes, shorter prefix first.
    bool operator==(const TArmName& o) const { return VName == o.VName; }
    bool operator!=(const TArmName& o) const { return VName != o.VName; }
    bool operator<(const TArmName& o) const { return VName.compare(o.VName) < 0; }
    bool operator<=(const TArmName& o) const { return VName.compare(o.VName) <= 0; }

private:
    std::string VName;
};

std::ostream& operator<<(std::ostream& out, const TArmName& name);

#endif

// An owned copy of one ARM name, ordered bytewise so that it can key sorted
// lists and trees. Never holds a null text: absence is the empty text.
// Short names are held in place; a longer one is held once, never changed,
// and shared by its copies: a record that copies its class's names on one
// thread and is freed on another allocates and frees nothing for them.
#ifndef TARM_NAME_H
#define TARM_NAME_H

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class TArmName {
public:
    TArmName() = default;
    TArmName(const char* text) { set_name(text); }  // NOLINT: names convert freely
    TArmName(const TArmName&) = default;
    // Assigning what a name holds already writes nothing: records made over
    // objects of the same class keep their names' cache lines clean.
    TArmName& operator=(const TArmName& o) {
        if (!Holds(o)) {
            VLength = o.VLength;
            std::memcpy(VInline, o.VInline, sizeof VInline);
            VShared = o.VShared;
        }
        return *this;
    }
    // A moved-from name is empty.
    TArmName(TArmName&& o) noexcept : VLength(o.VLength), VShared(std::move(o.VShared)) {
        std::memcpy(VInline, o.VInline, sizeof VInline);
        o.Clear();
    }
    TArmName& operator=(TArmName&& o) noexcept {
        if (this != &o) {
            if (!Holds(o)) {
                VLength = o.VLength;
                std::memcpy(VInline, o.VInline, sizeof VInline);
                VShared = std::move(o.VShared);
            }
            o.Clear();
        }
        return *this;
    }
    ~TArmName() = default;

    void set_name(const char* text) {
        const size_t n = text ? std::strlen(text) : 0;
        if (!VShared && n == static_cast<size_t>(VLength) && (n == 0 || std::memcmp(VInline, text, n) == 0)) return;
        if (n < sizeof VInline) {
            if (n > 0) std::memmove(VInline, text, n);  // text may be this name's own
            VInline[n] = '\0';
            VShared.reset();
        } else {
            VShared = std::make_shared<const std::string>(text, n);
            VInline[0] = '\0';
        }
        VLength = static_cast<int32_t>(n);
    }
    const char* get_name() const { return VShared ? VShared->c_str() : VInline; }
    int32_t get_length() const { return VLength; }

    // strcmp order: unsigned bytes, shorter prefix first.
    bool operator==(const TArmName& o) const {
        return VLength == o.VLength && ((VShared && VShared == o.VShared) || View() == o.View());
    }
    bool operator!=(const TArmName& o) const { return !(*this == o); }
    bool operator<(const TArmName& o) const { return View().compare(o.View()) < 0; }
    bool operator<=(const TArmName& o) const { return View().compare(o.View()) <= 0; }

private:
    // The same text held the same way: in place, or the one shared text.
    bool Holds(const TArmName& o) const {
        return VLength == o.VLength && VShared == o.VShared &&
               (VShared || std::memcmp(VInline, o.VInline, static_cast<size_t>(VLength)) == 0);
    }
    std::string_view View() const { return std::string_view(get_name(), static_cast<size_t>(VLength)); }
    void Clear() {
        VLength = 0;
        VInline[0] = '\0';
        VShared.reset();
    }

    int32_t VLength = 0;
    char VInline[28] = {};
    std::shared_ptr<const std::string> VShared;  // set for names that do not fit in place
};

std::ostream& operator<<(std::ostream& out, const TArmName& name);

#endif

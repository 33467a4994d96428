/*
 * Keeps a key and its value as two separately owned texts, either of which may be missing.
 * Copying, assigning and setting share one helper, so a missing text stays missing instead of
 * turning empty.
 */
#include "engine/settings/CEUParameter.h"

#include <strings.h>

namespace {
std::unique_ptr<std::string> Copy(const char* text) {
    return text ? std::make_unique<std::string>(text) : nullptr;
}
}  // namespace

CEUParameter::CEUParameter(const CEUParameter& other)
    : VName(Copy(other.GetName())), VValue(Copy(other.GetValue())) {}

CEUParameter& CEUParameter::operator=(const CEUParameter& other) {
    if (this != &other) {
        VName = Copy(other.GetName());
        VValue = Copy(other.GetValue());
    }
    return *this;
}

void CEUParameter::SetName(const char* name) { VName = Copy(name); }
void CEUParameter::SetValue(const char* value) { VValue = Copy(value); }

bool CEUParameter::operator==(const CEUParameter& other) const {
    // Settled before strcasecmp, which must not be given a null pointer.
    if (!VName || !other.VName) return !VName && !other.VName;
    return strcasecmp(VName->c_str(), other.VName->c_str()) == 0;
}

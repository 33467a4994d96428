/*
 * Owns copies of an application's identity pairs and context names, and passes them on to callers,
 * to the ID hash and to the message. A count is nonzero only when its arrays exist, so the loops
 * here need no null check on them.
 */
#include "engine/model/CArm4Properties.h"

#include "util/md5/CMD5Generator.h"
#include "engine/model/CSubbuffer.h"

void FeedName(CMD5Generator& md5, const TArmName& name) {
    md5.Update(reinterpret_cast<const unsigned char*>(name.get_name()), name.get_length());
}

// The caller owns the result and frees it with delete[]; null stands for nothing to copy.
TArmName* CArm4Properties::CopyNames(const TArmName* names, long count) {
    if (names == nullptr || count <= 0) return nullptr;
    TArmName* copy = new TArmName[static_cast<size_t>(count)];
    for (long i = 0; i < count; ++i) copy[i] = names[i];
    return copy;
}

CArm4Properties::CArm4Properties(long identityCount, const TArmName* identityNames,
                                 const TArmName* identityValues, long contextCount,
                                 const TArmName* contextNames) {
    if (contextCount > 0 && contextNames != nullptr) {
        VContextNames = CopyNames(contextNames, contextCount);
        VContextCount = contextCount;
    }
    // Identity names and values are kept as pairs or not at all: if either array is null, both are
    // dropped and the count stays 0.
    if (identityCount > 0 && identityNames != nullptr && identityValues != nullptr) {
        VIdentityNames = CopyNames(identityNames, identityCount);
        VIdentityValues = CopyNames(identityValues, identityCount);
        VIdentityCount = identityCount;
    }
}

CArm4Properties::~CArm4Properties() {
    delete[] VContextNames;
    delete[] VIdentityNames;
    delete[] VIdentityValues;
}

void CArm4Properties::getIdentityNames(TArmName* out) const {
    for (long i = 0; out != nullptr && i < VIdentityCount; ++i) out[i] = VIdentityNames[i];
}

void CArm4Properties::getIdentityValues(TArmName* out) const {
    for (long i = 0; out != nullptr && i < VIdentityCount; ++i) out[i] = VIdentityValues[i];
}

void CArm4Properties::getContextNames(TArmName* out) const {
    for (long i = 0; out != nullptr && i < VContextCount; ++i) out[i] = VContextNames[i];
}

// Context names follow the identity names and have no values here. With two identities and three
// contexts, names needs room for five entries and values for two. Either array may be null and is
// then skipped.
void CArm4Properties::getProperties(TArmName* names, TArmName* values) const {
    getIdentityNames(names);
    if (names != nullptr) getContextNames(names + VIdentityCount);
    getIdentityValues(values);
}

// Each identity name is followed by its value, and the context names come last. This order is part
// of the application ID, so changing it, or the order of the properties, changes the ID.
void CArm4Properties::feed(CMD5Generator& md5) const {
    for (long i = 0; i < VIdentityCount; ++i) {
        FeedName(md5, VIdentityNames[i]);
        FeedName(md5, VIdentityValues[i]);
    }
    for (long i = 0; i < VContextCount; ++i) FeedName(md5, VContextNames[i]);
}

// Both counts may be zero, in which case the arrays passed on are null.
char* CArm4Properties::writeArea(char* pos, char* end) const {
    return CSubbuffer::writeIdentityArea(pos, end, VContextNames, VContextCount, VIdentityNames,
                                         VIdentityValues, VIdentityCount);
}

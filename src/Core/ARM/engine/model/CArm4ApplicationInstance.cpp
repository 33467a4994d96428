/*
 * Builds a started instance, derives its UUID once in the constructor and fills its start message.
 * The application's own UUID goes into the hash, so it must be set before the instance is built; a
 * later change is not picked up. The application is borrowed, not owned, and must outlive the
 * instance, because the context count and the message read through that pointer. Tree order
 * depends on the start handle alone, which is not part of the UUID.
 */
#include "engine/model/CArm4ApplicationInstance.h"

#include <cstring>
#include <vector>

#include "engine/model/CArm4Properties.h"
#include "util/md5/CMD5Generator.h"
#include "engine/model/CSubbuffer.h"

CArm4ApplicationInstance::CArm4ApplicationInstance(
    CArm4Application* application, const TArmName& instanceName, const TArmName& groupName,
    long long startHandle, const TArmName* contextValues,
    const TArm4SubbufferSystemAddress& systemAddress, long contextValueCount)
    : VStartHandle(startHandle),
      VApplication(application),
      VSystemAddress(systemAddress),
      VInstanceName(instanceName),
      VGroupName(groupName) {
    long names = getContextCount();
    // With three context names, a count of 5 is cut to 3, a count of 2 keeps two values, and -1
    // means all three. Without an application there are no names, so no values are kept.
    long given = contextValues == nullptr ? 0 : (contextValueCount < 0 ? names : contextValueCount);
    if (given > names) given = names;
    if (given > 0) {
        VContextValues = CArm4Properties::CopyNames(contextValues, given);
        VContextValueCount = given;
    }

    CMD5Generator md5;
    if (VApplication) md5.Update(VApplication->getUUID().GetBytes(), CUUID::kSize);
    FeedName(md5, VInstanceName);
    FeedName(md5, VGroupName);
    // Only the values really held are hashed, in context order; the padding that getContextValues
    // adds is not.
    for (long i = 0; i < VContextValueCount; ++i) FeedName(md5, VContextValues[i]);
    md5.Update(reinterpret_cast<const unsigned char*>(&VSystemAddress), sizeof VSystemAddress);
    VUUID = md5.getUUID();
}

// Enough for a search key, as equals and greater read only the handle.
CArm4ApplicationInstance::CArm4ApplicationInstance(long long startHandle)
    : VStartHandle(startHandle) {}

CArm4ApplicationInstance::~CArm4ApplicationInstance() { delete[] VContextValues; }

void CArm4ApplicationInstance::getContextValues(TArmName* out) const {
    if (out == nullptr) return;
    long n = getContextCount();
    for (long i = 0; i < n; ++i) out[i] = i < VContextValueCount ? VContextValues[i] : TArmName();
}

bool CArm4ApplicationInstance::equals(TreeNode& other, int) {
    return VStartHandle == static_cast<CArm4ApplicationInstance&>(other).VStartHandle;
}

bool CArm4ApplicationInstance::greater(TreeNode& other, int) {
    return VStartHandle > static_cast<CArm4ApplicationInstance&>(other).VStartHandle;
}

void CArm4ApplicationInstance::createMessage(TArmMessage& message) const {
    TArm4StartApplication& r = message.messages.startApplication;
    CSubbuffer::copyField(r.group_name, sizeof r.group_name, VGroupName.get_name());
    CSubbuffer::copyField(r.instance_name, sizeof r.instance_name, VInstanceName.get_name());
    long n = getContextCount();
    // Once one value is held, all n are written, with empty ones in the missing places, so each
    // value keeps the position of its context name.
    if (VContextValues != nullptr && n > 0) {
        r.subbuffer_flags |= ARM4_SB_APP_CONTEXT;
        std::vector<TArmName> values(static_cast<size_t>(n));
        getContextValues(values.data());
        CSubbuffer::writeSingleStrings(r.context_values, r.context_values + sizeof r.context_values,
                                       values.data(), n);
    } else {
        r.subbuffer_flags = 0;
    }
    r.app_instance_handle = VStartHandle;
    // The stored record, so a re-sent start gives the instance the same UUID.
    r.system_address = VSystemAddress;
    // Without an application the ID bytes stay as the cleared message had them.
    if (VApplication) std::memcpy(r.app_id, VApplication->getUUID().GetBytes(), CUUID::kSize);
}

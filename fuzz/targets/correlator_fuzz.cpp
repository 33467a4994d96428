// Correlator bytes as the engine and the ARM 4.0 client read them: from a
// request's user data, a container, a bare wire form, their stored form,
// and the client's policy, ignore and bridge checks.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "librespmeter/arm4/Arm4Correlators.h"
#include "engine/model/CArmCorrelator.h"
#include "fuzz/support/FuzzRoot.h"
#include "arm.h"
#include "arm4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t mode = in.U8();
    const std::string bytes = in.Rest();

    // The wire form inside a buffer that always holds a whole container.
    char wire[CArmCorrelator::kContainerSize] = {};
    std::memcpy(wire, bytes.data(), bytes.size() < sizeof wire ? bytes.size() : sizeof wire);
    CArmCorrelator::IsCorrelatorValid(wire);
    CArmCorrelator::getLength(wire);
    char hex[2 * CArmCorrelator::kContainerSize + 3];
    CArmCorrelator::ToHex(wire, hex);

    CArmCorrelator fromBytes(wire);
    CArmCorrelator shorter;
    shorter.SetValues(bytes.data(), static_cast<int>(bytes.size()));

    arm_user_data1_t user;
    std::memset(&user, 0, sizeof user);
    std::memcpy(&user, bytes.data(), bytes.size() < sizeof user ? bytes.size() : sizeof user);
    CArmCorrelator::IsCorrelatorValid(user);
    CArmCorrelator fromUser(user);
    CArmCorrelator fromContainer(user.correlator);
    CArmCorrelator::ToHex(user.correlator, hex);

    // What was read must write back within its container.
    arm_app_correlator_t out;
    fromUser.GetTArmCorrelator(out);
    fromBytes.GetTArmCorrelator(wire, mode % 2 ? sizeof wire : mode % 169);
    if (fromBytes != shorter) fromContainer = fromBytes;

    // The stored form is written only (the engine never reads it back).
    std::ostringstream stored;
    fromBytes.ToFile(stored);
    fromUser.ToFile(stored);

    arm_correlator_t client;
    std::memset(&client, 0, sizeof client);
    std::memcpy(client.opaque, bytes.data(), bytes.size() < sizeof client.opaque ? bytes.size() : sizeof client.opaque);
    isIgnoreCorrelator(&client);
    hasPolicy(&client);
    arm_correlator_t carried;
    isBridgeCorrelator(&client, carried);
    arm_correlator_t work;
    accountForBridgeCorrelator(&client, work);
    return 0;
}

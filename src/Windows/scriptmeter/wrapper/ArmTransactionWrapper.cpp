/*
 * Carries one transaction through the ARM agent: the constructor gets a class id, setParent
 * optionally links a parent, start opens a measurement, and stop or completeTransInstance closes
 * it through the shared finish. One user data block serves them all: start hands it to the agent
 * and getArmCorrelator reads it afterwards, so setParent has to come before start. Agent failures
 * are not thrown but left in VStatus.
 */
#include "Windows/scriptmeter/wrapper/ArmTransactionWrapper.h"

#include <cstring>

#include "Windows/scriptmeter/wrapper/RuntimeTrace.h"

namespace {

constexpr unsigned char kCorrelatorRequested = 0x40;
constexpr unsigned char kParentPresent = 0x80;
// Set by the agent during arm_start once it has written a correlator; nothing here sets it.
constexpr unsigned char kCorrelatorGenerated = 0x20;
// Offset of the correlator in the user data, its two-byte length word first.
constexpr size_t kCorrelatorAt = 88;

}  // namespace

ArmTransactionWrapper::ArmTransactionWrapper(int32_t applicationID, const std::string& name,
                                             const std::string& description)
    : VName(name), VDescription(description)
{
    LogKit::Log& log = RuntimeTrace();
    log.trace("[ENTRY] ArmTransactionWrapper::ArmTransactionWrapper(): " + name + ", description: " + description);
    std::memset(&VUserData, 0, sizeof VUserData);
    VUserData.format = 1;
    VUserData.flags[0] = kCorrelatorRequested;
    VTransactionID = arm_getid(applicationID, name.c_str(), description.c_str(), 0, nullptr, 0);
    // Only a negative id is an error: -3 gives status -3, while 7 gives status 0.
    VStatus = VTransactionID < 0 ? VTransactionID : 0;
    if (VTransactionID < 0) {
        log.debug("ArmTransactionWrapper::ArmTransactionWrapper arm_getid returned invalid handle: " + name);
    }
    log.trace("[EXIT]  ArmTransactionWrapper::ArmTransactionWrapper()");
}

ArmTransactionWrapper::~ArmTransactionWrapper()
{
    RuntimeTrace().trace("[ENTRYEXIT] ArmTransactionWrapper::~ArmTransactionWrapper()");
}

void ArmTransactionWrapper::setParent(ArmTransactionWrapper& parent)
{
    RuntimeTrace().trace("ArmTransactionWrapper::setParent " + parent.VName + ", child: " + VName);
    // A plain pointer that getLevel() follows, so the parent must outlive this child.
    VParent = &parent;
    std::memcpy(&VUserData, &parent.VUserData, sizeof VUserData);
    // The copied flags must go: the parent's kCorrelatorGenerated bit would make its correlator
    // pass for this transaction's own.
    std::memset(VUserData.flags, 0, sizeof VUserData.flags);
    VUserData.flags[0] = kParentPresent | kCorrelatorRequested;
}

void ArmTransactionWrapper::start()
{
    LogKit::Log& log = RuntimeTrace();
    log.trace("ArmTransactionWrapper::start() " + VName);
    VStartHandle = arm_start(VTransactionID, 0, reinterpret_cast<arm_ptr_t>(&VUserData), sizeof VUserData);
    VStatus = VStartHandle < 0 ? VStartHandle : 0;
    // VStopped stays true here, so a later stop makes no agent call and ArmWrapper::trim() can
    // discard the transaction.
    if (VStartHandle < 0) {
        log.debug("ArmTransactionWrapper::start arm_start returned invalid start handle: " + VName);
        return;
    }
    // A start the agent does not measure counts as started.
    VStopped = false;
}

// Finishing an already stopped transaction returns early and keeps the earlier VStatus. When the
// agent call fails, VStopped stays false, so the transaction still counts as running. The warn
// argument only picks the log level.
template <typename Call>
void ArmTransactionWrapper::finish(Call call, const char* entry, const char* already, const char* failed,
                                   const char* done, bool warn)
{
    LogKit::Log& log = RuntimeTrace();
    log.trace(entry + VName);
    if (VStopped) {
        warn ? log.warn(already + VName) : log.debug(already + VName);
        return;
    }
    VLastCallResult = call();
    VStatus = VLastCallResult;
    if (VLastCallResult != 0) {
        warn ? log.warn(failed + VName) : log.debug(failed + VName);
        return;
    }
    VStopped = true;
    log.trace(done + VName);
}

void ArmTransactionWrapper::stop()
{
    finish([this] { return arm_stop(VStartHandle, VStopStatus, 0, nullptr, 0); }, "ArmTransactionWrapper::stop() ",
           "[ERROR] ArmTransactionWrapper::stop() Trying to stop an already stopped transaction: ",
           "ArmTransactionWrapper::stop() arm_stop returned non-successful value: ",
           "ArmTransactionWrapper::stop() Successfully stopped: ", false);
}

void ArmTransactionWrapper::completeTransInstance(int32_t responseTime)
{
    finish([this, responseTime] { return arm_completeTransactionInstance(VStartHandle, responseTime, VStopStatus); },
           "ArmTransactionWrapper::completeTransInstance(long responseTime) ",
           "[ERROR] ArmTransactionWrapper::completeTransInstance(long responseTime) Trying to stop an already stopped "
           "transaction: ",
           "ArmTransactionWrapper::completeTransInstance(long responseTime) arm_stop returned non-successful value: ",
           "ArmTransactionWrapper::completeTransInstance(long responseTime) Successfully stopped: ", true);
}

void ArmTransactionWrapper::getArmCorrelator(unsigned char (&out)[kCorrelatorSize]) const
{
    std::memset(out, 0, sizeof out);
    LogKit::Log& log = RuntimeTrace();
    if ((VUserData.flags[0] & kCorrelatorGenerated) == 0) {
        log.debug("[ERROR] ArmTransactionWrapper::getArmCorrelator Correlator was not generated for this transaction: " +
                  VName);
        return;
    }
    log.trace("ArmTransactionWrapper::getArmCorrelator");
    const auto* data = reinterpret_cast<const unsigned char*>(&VUserData);
    // The length word is copied as received; only the count of bytes after it uses the normalised
    // value. A word of 00 30 means 48, so 46 bytes follow. The largest length, 165, gives 163
    // bytes, which fit in the 168-byte buffer.
    std::memcpy(out, data + kCorrelatorAt, 2);
    // A length word below 2 has no bytes after it.
    const int32_t bytes = NormalisedCorrelatorLength(data + kCorrelatorAt) - 2;
    if (bytes > 0) {
        std::memcpy(out + 2, data + kCorrelatorAt + 2, static_cast<size_t>(bytes));
    }
}

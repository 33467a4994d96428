// One named ARM 2.0 transaction of a thread's stack: its class, start
// handle, user data with the parent's and then its own correlator.
#ifndef ARM_TRANSACTION_WRAPPER_H
#define ARM_TRANSACTION_WRAPPER_H

#include <cstdint>
#include <string>

#include "Windows/scriptmeter/wrapper/CorrelatorText.h"
#include "arm.h"

class ArmTransactionWrapper {
public:
    static constexpr size_t kCorrelatorSize = kScriptCorrelatorSize;

    ArmTransactionWrapper(int32_t applicationID, const std::string& name, const std::string& description);
    ~ArmTransactionWrapper();
    ArmTransactionWrapper(const ArmTransactionWrapper&) = delete;
    ArmTransactionWrapper& operator=(const ArmTransactionWrapper&) = delete;

    // Becomes a child: the parent's user data (its correlator) with the
    // flags "parent correlator present, correlator requested".
    void setParent(ArmTransactionWrapper& parent);
    void start();
    void stop();
    void completeTransInstance(int32_t responseTime);
    // The generated correlator, or zero bytes when none was generated.
    void getArmCorrelator(unsigned char (&out)[kCorrelatorSize]) const;

    const std::string& getName() const { return VName; }
    const std::string& getDescription() const { return VDescription; }
    int32_t getTransactionID() const { return VTransactionID; }
    int32_t getStatus() const { return VStatus; }
    int32_t getStopStatus() const { return VStopStatus; }
    void setStopStatus(int32_t status) { VStopStatus = status; }
    bool isStopped() const { return VStopped; }
    int32_t getLevel() const { return VParent != nullptr ? VParent->getLevel() + 1 : 1; }

private:
    template <typename Call>
    void finish(Call call, const char* entry, const char* already, const char* failed, const char* done, bool warn);

    std::string VName;
    std::string VDescription;
    int32_t VTransactionID = 0;
    arm_user_data1_t VUserData;
    int32_t VStartHandle = 0;
    int32_t VLastCallResult = 0;
    ArmTransactionWrapper* VParent = nullptr;
    int32_t VStopStatus = 0;
    int32_t VStatus = 0;
    bool VStopped = true;
};

#endif

// A thread's stack of running named ARM 2.0 transactions, its application
// session, the generated step names and the status of its last operation.
#ifndef ARM_WRAPPER_H
#define ARM_WRAPPER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Windows/scriptmeter/wrapper/ArmTransactionWrapper.h"

class ArmWrapper {
public:
    ArmWrapper();
    // Stops every running transaction with status 2 (failed).
    ~ArmWrapper();
    ArmWrapper(const ArmWrapper&) = delete;
    ArmWrapper& operator=(const ArmWrapper&) = delete;

    // A start with a generated name: current name, level and step.
    int32_t start();
    int32_t start(const std::string& name, const std::string& description);
    int32_t start(const std::string& parentName, const std::string& name, const std::string& description);
    void trim();
    int32_t end();
    int32_t stop_all(int32_t status);
    // Stops the top transaction with the stop status set before.
    int32_t stop();
    int32_t stop(const std::string& name, int32_t status);
    int32_t completeTransInstance(int32_t responseTime);
    // The stop status of the top transaction; nothing on an empty stack.
    void setStatus(int32_t status);

    void setCurrentName(const std::string& name) { VCurrentName = name; }
    const std::string& getCurrentName() const { return VCurrentName; }
    void setApplicationName(const std::string& name) { VApplicationName = name; }
    void setUserID(const std::string& user) { VUserID = user; }
    const std::string& getUserID() const { return VUserID; }
    int32_t getStatus() const { return VStatus; }
    // The top transaction's correlator as hexadecimal text (at most 330
    // characters); empty with an empty stack.
    std::string copyCorrelatorHex() const;

private:
    int32_t startTransaction(ArmTransactionWrapper* parent, const std::string& name, const std::string& description);
    // Pops and finishes the top transaction as stop() or complete do.
    template <typename Finish>
    int32_t finishTop(Finish finish, const char* entry, const char* empty, const char* stopped, const char* failed,
                      bool warn);
    // end(), keeping a non-zero status of the step before it.
    void endKeeping(int32_t status);
    ArmTransactionWrapper* top() const { return VStack.empty() ? nullptr : VStack.back().get(); }

    std::string VApplicationName = "TesMor";
    std::string VUserID = "*";
    std::string VCurrentName = "DEFAULT_TRANSACTION_NAME";
    int32_t VApplicationID = 0;
    std::vector<std::unique_ptr<ArmTransactionWrapper>> VStack;
    std::map<int32_t, int32_t> VStepCounts;
    int32_t VStatus = 0;
    bool VEnded = true;
};

#endif

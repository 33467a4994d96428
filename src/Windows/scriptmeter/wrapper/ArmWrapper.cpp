/*
 * Nests ARM transactions on a stack and opens and closes the agent session around them. The start
 * forms meet in startTransaction, which calls arm_init when the stack is empty, links the parent
 * and pushes the new transaction. stop() and completeTransInstance() pop the top one through
 * finishTop, while a stop by name leaves its transaction in place for trim() to discard. Each stop
 * path then tries end(), which closes the session only on an empty stack. VStatus is shared by all
 * of them and overwritten by each step, so failures are saved in locals first.
 */
#include "Windows/scriptmeter/wrapper/ArmWrapper.h"

#include "Windows/scriptmeter/wrapper/RuntimeTrace.h"

namespace {

// Must match the initial VCurrentName in the header, because startTransaction compares the two to
// see whether a name has been chosen.
const char kDefaultName[] = "DEFAULT_TRANSACTION_NAME";

}  // namespace

ArmWrapper::ArmWrapper()
{
    RuntimeTrace().trace("[ENTRY] ArmWrapper::ArmWrapper()");
    RuntimeTrace().trace("[EXIT]  ArmWrapper::ArmWrapper()");
}

ArmWrapper::~ArmWrapper()
{
    RuntimeTrace().trace("[ENTRY] ArmWrapper::~ArmWrapper()");
    stop_all(2);
    RuntimeTrace().trace("[EXIT]  ArmWrapper::~ArmWrapper()");
}

int32_t ArmWrapper::start()
{
    int32_t level = 1;
    int32_t step = 1;
    if (!VStack.empty()) {
        level = top()->getLevel() + 1;
        // VStepCounts holds the starts so far at each level. With current name "Pay", a running
        // level 1 transaction and one earlier child, the count for level 2 is 1 and the name
        // becomes "Pay__Level2_Step2".
        step = VStepCounts[level] + 1;
    }
    const std::string name = VCurrentName + "__Level" + std::to_string(level) + "_Step" + std::to_string(step);
    RuntimeTrace().trace("ArmWrapper::start");
    return start(name, "");
}

int32_t ArmWrapper::start(const std::string& name, const std::string& description)
{
    LogKit::Log& log = RuntimeTrace();
    log.trace("ArmWrapper::start with name: " + name);
    // Stopped transactions leave the top first, so that none of them becomes the parent.
    trim();
    ArmTransactionWrapper* parent = top();
    if (parent == nullptr) {
        log.trace("ArmWrapper::start Starting edge transaction: " + name);
    }
    return startTransaction(parent, name, description);
}

int32_t ArmWrapper::start(const std::string& parentName, const std::string& name, const std::string& description)
{
    LogKit::Log& log = RuntimeTrace();
    log.trace("ArmWrapper::start with parent: " + parentName + ", transaction name: " + name +
              ", transactionDescription: " + description);
    if (VStack.empty()) {
        log.trace("[ERROR] ArmWrapper::start Cant start child transaction because stack is empty: " + name);
        return VStatus;
    }
    // Searched from the top, so among running transactions of the same name the latest started
    // becomes the parent. The child still goes on top of the stack: started under A in a stack of
    // A and B, it is third there but has level 2.
    for (auto it = VStack.rbegin(); it != VStack.rend(); ++it) {
        ArmTransactionWrapper& candidate = **it;
        if (!candidate.isStopped() && candidate.getName() == parentName) {
            log.trace("ArmWrapper::start found parent: " + candidate.getName());
            return startTransaction(&candidate, name, description);
        }
    }
    return VStatus;
}

int32_t ArmWrapper::startTransaction(ArmTransactionWrapper* parent, const std::string& name,
                                     const std::string& description)
{
    VStatus = 0;
    if (VStack.empty()) {
        VApplicationID = arm_init(VApplicationName.c_str(), VUserID.c_str(), 0, nullptr, 0);
        if (VApplicationID < 0) {
            VStatus = VApplicationID;
            RuntimeTrace().trace("ArmWrapper::startTransaction arm_init returned an invalid app handle for transaction: " +
                                 name);
        } else {
            // Only a successful arm_init marks the session open; end() relies on this to decide
            // whether arm_end is due.
            VEnded = false;
        }
    }
    // The first real name replaces the default. Names generated from the default contain it and
    // are not adopted, otherwise each later generated name would grow another "__Level" suffix.
    if (VCurrentName == kDefaultName && name.find(kDefaultName) == std::string::npos) {
        VCurrentName = name;
    }
    auto transaction = std::make_unique<ArmTransactionWrapper>(VApplicationID, name, description);
    if (!VStack.empty() && parent != nullptr) {
        transaction->setParent(*parent);
    }
    // The vector owns the transactions by pointer, so its growth does not move them and the
    // VParent pointers of children stay valid. A transaction whose start fails is on the stack
    // too, marked stopped, until it is trimmed or popped.
    VStack.push_back(std::move(transaction));
    ArmTransactionWrapper& started = *VStack.back();
    // Counted after setParent, because getLevel() follows the parent link.
    ++VStepCounts[started.getLevel()];
    started.start();
    VStatus = started.getStatus();
    return VStatus;
}

void ArmWrapper::trim()
{
    LogKit::Log& log = RuntimeTrace();
    log.trace("[ENTRY] ArmWrapper::trim()");
    if (VStack.empty()) {
        log.trace("ArmWrapper::trim stack was empty");
    }
    // Only the top is trimmed. A stopped transaction below a running one stays, since that one may
    // still point to it as its parent.
    while (!VStack.empty() && VStack.back()->isStopped()) {
        log.trace("ArmWrapper::trim deleting already stopped transaction: " + VStack.back()->getName());
        VStack.pop_back();
    }
    log.trace("[EXIT] ArmWrapper::trim()");
}

// Calls arm_end only for an open session with an empty stack; otherwise it does nothing and
// returns 0. The step counts are cleared so that numbering begins again in the next session.
int32_t ArmWrapper::end()
{
    VStatus = 0;
    if (!VEnded && VStack.empty()) {
        VStatus = arm_end(VApplicationID, 0, nullptr, 0);
        VStepCounts.clear();
        RuntimeTrace().trace("ArmWrapper::end ended");
        VEnded = true;
    } else {
        RuntimeTrace().trace("ArmWrapper::end Already ended or stack was not empty");
    }
    return VStatus;
}

// An earlier failure wins over the result of arm_end: -2 followed by 0 stays -2, while 0 followed
// by -1 gives -1.
void ArmWrapper::endKeeping(int32_t status)
{
    end();
    if (status != 0) {
        VStatus = status;
    }
}

template <typename Finish>
int32_t ArmWrapper::finishTop(Finish finish, const char* entry, const char* empty, const char* stopped,
                              const char* failed, bool warn)
{
    LogKit::Log& log = RuntimeTrace();
    VStatus = 0;
    log.trace(entry);
    trim();
    if (VStack.empty()) {
        warn ? log.warn(empty) : log.trace(empty);
        VStatus = 1;
        endKeeping(1);
        return VStatus;
    }
    std::unique_ptr<ArmTransactionWrapper> transaction = std::move(VStack.back());
    // Popped before it is finished, so it leaves the stack even when the agent call fails, and
    // end() can close the session after the last one.
    VStack.pop_back();
    finish(*transaction);
    const int32_t status = transaction->getStatus();
    if (status == 0) {
        log.trace(stopped + transaction->getName());
    } else {
        warn ? log.warn(failed + transaction->getName()) : log.trace(failed + transaction->getName());
    }
    transaction.reset();
    endKeeping(status);
    return VStatus;
}

int32_t ArmWrapper::stop()
{
    return finishTop([](ArmTransactionWrapper& t) { t.stop(); }, "ArmWrapper::stop()",
                     "[ERROR] ArmWrapper::stop Invalid ARM stop.  Cannot call stop before a corresponding start: ",
                     "ArmWrapper::stop() stopped transaction: ", "ArmWrapper::stop() error stopping transaction: ",
                     false);
}

int32_t ArmWrapper::completeTransInstance(int32_t responseTime)
{
    return finishTop([responseTime](ArmTransactionWrapper& t) { t.completeTransInstance(responseTime); },
                     "ArmWrapper::completeTransInstance()",
                     "[ERROR] ArmWrapper::completeTransInstance() Invalid ARM stop.  Cannot call stop before a "
                     "corresponding start: ",
                     "ArmWrapper::completeTransInstance() stopped transaction: ",
                     "ArmWrapper::completeTransInstance() error stopping transaction: ", true);
}

int32_t ArmWrapper::stop(const std::string& name, int32_t status)
{
    LogKit::Log& log = RuntimeTrace();
    VStatus = 0;
    log.trace("ArmWrapper::stop with name: " + name);
    trim();
    int32_t result = 0;
    if (VStack.empty()) {
        log.trace("[ERROR] ArmWrapper::stop Stop called but stack is empty: " + name);
    } else {
        ArmTransactionWrapper* found = nullptr;
        for (auto it = VStack.rbegin(); it != VStack.rend() && found == nullptr; ++it) {
            if (!(*it)->isStopped() && (*it)->getName() == name) {
                found = it->get();
            }
        }
        if (found == nullptr) {
            log.trace("[ERROR] ArmWrapper::stop Could not find a running instance of transaction: " + name);
        } else {
            // Stopped in place rather than popped, because running children above it may still
            // refer to it.
            found->setStopStatus(status);
            found->stop();
            result = found->getStatus();
            log.trace((result == 0 ? "ArmWrapper::stop stopped transaction: " : "ArmWrapper::stop error stopping transaction: ") +
                      name);
        }
    }
    endKeeping(result);
    return VStatus;
}

int32_t ArmWrapper::stop_all(int32_t status)
{
    LogKit::Log& log = RuntimeTrace();
    VStatus = 0;
    log.trace("[ENTRY] ArmWrapper::stop_all");
    trim();
    int32_t failure = 0;
    while (!VStack.empty()) {
        std::unique_ptr<ArmTransactionWrapper> transaction = std::move(VStack.back());
        VStack.pop_back();
        transaction->setStopStatus(status);
        // Possible despite the trim above: a stopped transaction can lie beneath a running one.
        if (transaction->isStopped()) {
            log.trace("ArmWrapper::stop_all transaction already stopped: " + transaction->getName());
            continue;
        }
        transaction->stop();
        VStatus = transaction->getStatus();
        if (VStatus != 0) {
            // A failure does not end the loop, and the last one is returned. It is kept apart from
            // VStatus because end() resets that.
            failure = VStatus;
            log.trace("[ERROR] ArmWrapper::stop_all error stopping transaction: " + transaction->getName());
        } else {
            log.trace("ArmWrapper::stop_all stopped transaction: " + transaction->getName());
        }
    }
    end();
    if (failure != 0) {
        VStatus = failure;
        log.trace("ArmWrapper::stop_all error while trying to stop all");
    }
    log.trace("[EXIT] ArmWrapper::stop_all");
    return VStatus;
}

void ArmWrapper::setStatus(int32_t status)
{
    if (ArmTransactionWrapper* t = top()) {
        t->setStopStatus(status);
    }
}

std::string ArmWrapper::copyCorrelatorHex() const
{
    const ArmTransactionWrapper* t = top();
    if (t == nullptr) {
        return std::string();
    }
    unsigned char correlator[ArmTransactionWrapper::kCorrelatorSize];
    // Without a generated correlator the buffer is all zero, so the text is "0000" and not empty.
    t->getArmCorrelator(correlator);
    return CorrelatorHex(correlator);
}

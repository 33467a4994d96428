// The management commands that install, change and remove edge policies
// and thresholds, and set a threshold's violation state. Kept together:
// each is a payload decoder in front of one manager call.
#ifndef CCLI_POLICY_COMMANDS_H
#define CCLI_POLICY_COMMANDS_H

#include <memory>

#include "engine/commands/CCLICommand.h"
#include "engine/commands/TCLIMessage.h"

// 116 and 122 share the payload and the decoding.
class CCLIEdgePolicyCmd : public CCLICommand {
protected:
    CCLIEdgePolicyCmd(const CzelBuffer& payload, const char* fn, ShortText text);
    // The pattern texts cut at their fields and terminated.
    std::unique_ptr<TPatternFields> VPattern;
    TMonitorSettings VSettings = {};
};

class CCLIAddEdgePolicyCmd : public CCLIEdgePolicyCmd {
public:
    explicit CCLIAddEdgePolicyCmd(const CzelBuffer& payload);
    long Execute() override;
    // After the code of a policy that exists already, one more word: 1
    // when it has exactly these records (an update would change nothing).
    void GetReply(CzelBuffer& reply) override;

private:
    int32_t VSame = 0;
};

class CCLIUpdateEdgePolicyCmd : public CCLIEdgePolicyCmd {
public:
    explicit CCLIUpdateEdgePolicyCmd(const CzelBuffer& payload);
    long Execute() override;
};

class CCLIRemoveEdgePolicyCmd : public CCLICommand {
public:
    explicit CCLIRemoveEdgePolicyCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLIEdgePolicyID VPolicy = {};
};

// 118 and 120 share the payload and the decoding.
class CCLIThresholdCmd : public CCLICommand {
protected:
    CCLIThresholdCmd(const CzelBuffer& payload, const char* fn);
    TThresholdSettings VSettings = {};
    std::unique_ptr<TPatternFields> VPattern;
};

class CCLIAddThresholdCmd : public CCLIThresholdCmd {
public:
    explicit CCLIAddThresholdCmd(const CzelBuffer& payload);
    long Execute() override;
};

class CCLIUpdateThresholdCmd : public CCLIThresholdCmd {
public:
    explicit CCLIUpdateThresholdCmd(const CzelBuffer& payload);
    long Execute() override;
};

class CCLIRemoveThresholdCmd : public CCLICommand {
public:
    explicit CCLIRemoveThresholdCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TThresholdIdentity VIdentity = {};
};

class CCLISetThresholdViolationStateCmd : public CCLICommand {
public:
    explicit CCLISetThresholdViolationStateCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TThresholdViolationState VState = {};
};

#endif

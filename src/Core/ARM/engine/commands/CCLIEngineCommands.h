// The management commands that act on the engine itself, on the event
// broadcaster's listeners and on data uploads. Kept together: each decodes
// a small payload and makes one service call.
#ifndef CCLI_ENGINE_COMMANDS_H
#define CCLI_ENGINE_COMMANDS_H

#include "engine/commands/CCLICommand.h"
#include "engine/commands/TCLIMessage.h"
#include "zmrstatus.h"

class CCLIPingCmd : public CCLICommand {
public:
    explicit CCLIPingCmd(const CzelBuffer& payload);
    long Execute() override;
};

class CCLIStopEngCmd : public CCLICommand {
public:
    CCLIStopEngCmd() = default;
    long Execute() override;
};

class CCLIClearEngCmd : public CCLICommand {
public:
    CCLIClearEngCmd() = default;
    long Execute() override;
};

class CCLIDumpCmd : public CCLICommand {
public:
    explicit CCLIDumpCmd(const CzelBuffer&) {}
    long Execute() override;
};

class CCLIDebugCmd : public CCLICommand {
public:
    explicit CCLIDebugCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLILogLevel VLevel = {};
};

class CCLISetCorrelatorSuffixCmd : public CCLICommand {
public:
    explicit CCLISetCorrelatorSuffixCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLICorrelatorSuffix VSuffix = {};
};

class CCLIRegisterListenerCmd : public CCLICommand {
public:
    explicit CCLIRegisterListenerCmd(const CzelBuffer& payload);
    long Execute() override;
    // The session id (or the broadcaster's code) goes out untranslated.
    void GetReply(CzelBuffer& reply) override;

private:
    TCLIListenerPort VPort = {};
};

class CCLISetListenerFilterCmd : public CCLICommand {
public:
    explicit CCLISetListenerFilterCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLIListenerFilter VFilter = {};
};

class CCLIDeregisterListenerCmd : public CCLICommand {
public:
    explicit CCLIDeregisterListenerCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLIListenerSession VSession = {};
};

class CCLIRequestDataUploadCmd : public CCLICommand {
public:
    explicit CCLIRequestDataUploadCmd(const CzelBuffer& payload);
    long Execute() override;
    // The usual reply; when records were lost since the last answered
    // request (the result is then -1233), a third word with their number.
    void GetReply(CzelBuffer& reply) override;

private:
    TCLIDataUploadRequest VRequest = {};
    int32_t VLost = 0;
};

class CCLISetUploadScheduleCmd : public CCLICommand {
public:
    explicit CCLISetUploadScheduleCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLIUploadSchedule VSchedule = {};
};

class CCLISetRealtimeSendIntervalCmd : public CCLICommand {
public:
    explicit CCLISetRealtimeSendIntervalCmd(const CzelBuffer& payload);
    long Execute() override;

private:
    TCLIRealtimeSendInterval VInterval = {};
};

// The engine's status record after the reply marker and the result
// (CCLIEngineStatusCmd.cpp).
class CCLIEngineStatusCmd : public CCLICommand {
public:
    explicit CCLIEngineStatusCmd(const CzelBuffer& payload);
    long Execute() override;
    void GetReply(CzelBuffer& reply) override;

private:
    TZmrEngineStatus VStatus{};
};

#endif

// What arm_init and arm_getid were given and what the engine answered, so
// that an application goes on measuring after an engine restart without a
// call of its own: a new engine that does not know an id is given the
// registration again, and the id the application holds is mapped to the
// new engine's. The ids handed out are the engine's first ones, unless
// another registration holds that id already. Without an engine the library
// hands out ids of its own and registers them once an engine runs.
#ifndef CARM2_REGISTRY_H
#define CARM2_REGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "engine/model/TArmMessage.h"

class CArm2Registry {
public:
    // Posts a prepared record and gives the engine's word (or the IPC's code).
    using Exchange = std::function<int(const TArmMessage&)>;
    // Entries kept of each kind; registrations past it pass through unmapped.
    static constexpr size_t kCapacity = 10000;

    explicit CArm2Registry(Exchange exchange) : VExchange(std::move(exchange)) {}
    // The library's one registry, posting through CArm2Exchange.
    static CArm2Registry& Get();

    // The engine id of a registration no engine has taken yet.
    static constexpr int32_t kUnregistered = 0;

    // After the engine gave engineId for the record (kUnregistered: no
    // engine was reached): the id for the application.
    int32_t AddApplication(int32_t engineId, const TArmInit& init);
    int32_t AddClass(int32_t appId, int32_t engineId, const TArmGetID& getid);
    // The engine's id for one the application holds (itself when unknown).
    int32_t EngineApplication(int32_t appId);
    int32_t EngineClass(int32_t classId);
    // After the engine answered "not valid" for staleEngineId: registers
    // again (the application first when the engine lacks it too); the
    // engine's id to use now, or a code <= 0 when there is none.
    int32_t RegisterApplicationAgain(int32_t appId, int32_t staleEngineId);
    int32_t RegisterClassAgain(int32_t classId, int32_t staleEngineId);
    // The registrations of a class the application holds, as an engine that
    // never met this process is to get them: its application's ARM_INIT and
    // its ARM_GETID naming the application by the application's id (*appId).
    bool Registrations(int32_t classId, TArmMessage& init, TArmMessage& getid, int32_t* appId);

private:
    // The epochs order the answers: an application whose last init is no
    // later than a class's stale id was registered with the engine now gone.
    struct TApplication {
        std::string name, user;
        int32_t flags = 0;
        int32_t engineId = 0;
        uint64_t epoch = 0;
    };
    struct TClass {
        int32_t appId = 0;
        std::string name, detail;
        int32_t flags = 0;
        arm_user_data101_t meta{};
        int32_t dataSize = 0;
        int32_t engineId = 0;
        uint64_t epoch = 0;
    };

    int32_t FreeId(int32_t engineId, bool application);
    static void InitMessage(const TApplication& app, TArmMessage& message);
    static void GetIdMessage(const TClass& cls, int32_t engineAppId, TArmMessage& message);
    int32_t InitUnlocked(TApplication& app);
    int32_t GetIdUnlocked(TClass& cls, int32_t engineAppId);

    Exchange VExchange;
    std::mutex VMutex;
    std::map<int32_t, TApplication> VApplications;
    std::map<int32_t, TClass> VClasses;
    std::map<std::tuple<int32_t, std::string, std::string>, int32_t> VClassIndex;
    uint64_t VEpoch = 0;
    int32_t VNextId = 0x40000000;
};

#endif

/*
 * Keeps the registrations of this process under the ids its application holds, each with the
 * engine id that currently stands behind it. The Add methods store a registration and choose the
 * id, and the Engine methods translate that id for a request. When an engine refuses an id, the
 * Again methods replay the stored registration through VExchange and keep the new answer. One
 * mutex guards the maps and both counters, and it stays held during a replay, so threads refused
 * together do not register twice.
 */
#include "librespmeter/core/CArm2Registry.h"

#include <cstring>

#include "librespmeter/core/CArm2Exchange.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/debug/VaktErrors.h"
#include "arm.h"

namespace {

// The scan stops at the capacity, so a field filled to its last byte without a terminator is still
// read within bounds.
std::string Field(const char* field, size_t capacity) { return std::string(field, ::strnlen(field, capacity)); }

void ToField(const std::string& text, char* field, size_t capacity)
{
    const size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

CArm2Registry& CArm2Registry::Get()
{
    // Never deleted: calls may come from any thread until the process ends.
    static CArm2Registry* registry = new CArm2Registry([](const TArmMessage& message) {
        // Transport and engine results become one number: the replay code takes a value above 0 as
        // a new engine id and hands back the others as failures.
        TArmReplyMessage reply;
        const int rc = CArm2Exchange::PostAndGet(message, reply);
        return rc != 0 ? rc : static_cast<int>(reply.rc);
    });
    return *registry;
}

// VMutex must be held. The engine's id is kept while its own map has it free; otherwise the next
// number of the library's range is used. If 7 is already taken, the first substitute is 0x40000000
// and the next 0x40000001. Applications and classes share this counter but are checked against
// separate maps.
int32_t CArm2Registry::FreeId(int32_t engineId, bool application)
{
    const auto used = [&](int32_t id) { return application ? VApplications.count(id) != 0 : VClasses.count(id) != 0; };
    if (engineId != kUnregistered && !used(engineId)) return engineId;
    while (used(VNextId) || VNextId == ARM_IGNORE_ID) ++VNextId;
    return VNextId++;
}

int32_t CArm2Registry::AddApplication(int32_t engineId, const TArmInit& init)
{
    // A negative value is a failure code: it goes back unchanged and nothing is stored.
    if (engineId < 0) return engineId;
    const std::string name = Field(init.app_name, sizeof init.app_name);
    const std::string user = Field(init.app_user, sizeof init.app_user);
    std::lock_guard<std::mutex> lock(VMutex);
    for (auto& [id, app] : VApplications) {
        if (app.name == name && app.user == user) {
            // Without an engine, what an earlier one answered stays.
            if (engineId != kUnregistered) {
                app.engineId = engineId;
                app.epoch = ++VEpoch;
            }
            return id;
        }
    }
    // With the table full, an engine id can still go out unmapped, since EngineApplication returns
    // unknown ids as they are. Without an engine there is no id that could work later, so the
    // caller gets an error.
    if (VApplications.size() >= kCapacity) return engineId != kUnregistered ? engineId : ARM_IPC_ENGINE_NOT_REACHABLE;
    const int32_t id = FreeId(engineId, true);
    VApplications[id] = TApplication{name, user, init.flags, engineId, ++VEpoch};
    return id;
}

int32_t CArm2Registry::AddClass(int32_t appId, int32_t engineId, const TArmGetID& getid)
{
    if (engineId < 0) return engineId;
    TClass cls;
    cls.appId = appId;
    cls.name = Field(getid.tran_name, sizeof getid.tran_name);
    cls.detail = Field(getid.tran_detail, sizeof getid.tran_detail);
    cls.flags = getid.flags;
    cls.meta = getid.meta_data;
    cls.dataSize = getid.data_size;
    cls.engineId = engineId;
    std::lock_guard<std::mutex> lock(VMutex);
    // Raised only under the lock, as VEpoch is shared with the replays.
    cls.epoch = ++VEpoch;
    // The key holds the application's id, not the engine's, so it stays valid across engine
    // restarts. make_tuple copies the strings, which lets cls be moved afterwards.
    auto key = std::make_tuple(appId, cls.name, cls.detail);
    const auto known = VClassIndex.find(key);
    if (known != VClassIndex.end()) {
        // A fresh engine answer replaces the whole entry, including flags and meta data, while the
        // id the application holds stays the same.
        if (engineId != kUnregistered) VClasses[known->second] = std::move(cls);
        return known->second;
    }
    if (VClasses.size() >= kCapacity) return engineId != kUnregistered ? engineId : ARM_IPC_ENGINE_NOT_REACHABLE;
    const int32_t id = FreeId(engineId, false);
    VClasses[id] = std::move(cls);
    VClassIndex.emplace(std::move(key), id);
    return id;
}

int32_t CArm2Registry::EngineApplication(int32_t appId)
{
    std::lock_guard<std::mutex> lock(VMutex);
    const auto it = VApplications.find(appId);
    // A known application that no engine has taken yet gives 0 here, not its own id.
    return it != VApplications.end() ? it->second.engineId : appId;
}

int32_t CArm2Registry::EngineClass(int32_t classId)
{
    std::lock_guard<std::mutex> lock(VMutex);
    const auto it = VClasses.find(classId);
    return it != VClasses.end() ? it->second.engineId : classId;
}

void CArm2Registry::InitMessage(const TApplication& app, TArmMessage& message)
{
    CArm2Exchange::Prepare(ARM_INIT, message);
    ToField(app.name, message.messages.init.app_name, sizeof message.messages.init.app_name);
    ToField(app.user, message.messages.init.app_user, sizeof message.messages.init.app_user);
    message.messages.init.flags = app.flags;
}

void CArm2Registry::GetIdMessage(const TClass& cls, int32_t engineAppId, TArmMessage& message)
{
    CArm2Exchange::Prepare(ARM_GETID, message);
    TArmGetID& getid = message.messages.getid;
    getid.app_id = engineAppId;
    ToField(cls.name, getid.tran_name, sizeof getid.tran_name);
    ToField(cls.detail, getid.tran_detail, sizeof getid.tran_detail);
    getid.flags = cls.flags;
    getid.meta_data = cls.meta;
    getid.data_size = cls.dataSize;
}

bool CArm2Registry::Registrations(int32_t classId, TArmMessage& init, TArmMessage& getid, int32_t* appId)
{
    std::lock_guard<std::mutex> lock(VMutex);
    const auto cls = VClasses.find(classId);
    if (cls == VClasses.end()) return false;
    const auto app = VApplications.find(cls->second.appId);
    if (app == VApplications.end()) return false;
    InitMessage(app->second, init);
    GetIdMessage(cls->second, cls->second.appId, getid);
    *appId = cls->second.appId;
    return true;
}

// VMutex must be held by the caller. Only an answer above 0 is stored, so after a failure the
// stale id and epoch remain and a later call tries again.
int32_t CArm2Registry::InitUnlocked(TApplication& app)
{
    TArmMessage message;
    InitMessage(app, message);
    const int32_t rc = VExchange(message);
    if (rc > 0) {
        app.engineId = rc;
        app.epoch = ++VEpoch;
    }
    if (wcDebugOn()) wcDebugf("librespmeter: arm_init of [%s] sent again [%ld]\n", app.name.c_str(), static_cast<long>(rc));
    return rc;
}

int32_t CArm2Registry::GetIdUnlocked(TClass& cls, int32_t engineAppId)
{
    TArmMessage message;
    GetIdMessage(cls, engineAppId, message);
    const int32_t rc = VExchange(message);
    if (rc > 0) {
        cls.engineId = rc;
        cls.epoch = ++VEpoch;
    }
    if (wcDebugOn()) wcDebugf("librespmeter: arm_getid of [%s] sent again [%ld]\n", cls.name.c_str(), static_cast<long>(rc));
    return rc;
}

int32_t CArm2Registry::RegisterApplicationAgain(int32_t appId, int32_t staleEngineId)
{
    std::lock_guard<std::mutex> lock(VMutex);
    const auto it = VApplications.find(appId);
    if (it == VApplications.end()) return static_cast<int32_t>(VAKT_IDNOTVALID);
    // Another thread may have registered again while this one waited for the lock. If both were
    // refused with 5 and the first obtained 9, the second finds 9 here and uses it without a new
    // request.
    if (it->second.engineId != staleEngineId) return it->second.engineId;
    return InitUnlocked(it->second);
}

int32_t CArm2Registry::RegisterClassAgain(int32_t classId, int32_t staleEngineId)
{
    std::lock_guard<std::mutex> lock(VMutex);
    const auto it = VClasses.find(classId);
    if (it == VClasses.end()) return static_cast<int32_t>(VAKT_IDNOTVALID);
    TClass& cls = it->second;
    if (cls.engineId != staleEngineId) return cls.engineId;
    const auto app = VApplications.find(cls.appId);
    // The application is not in the table, as when it was registered past the capacity, so its id
    // is passed on as the engine's own.
    if (app == VApplications.end()) return GetIdUnlocked(cls, cls.appId);
    // The new engine gets the application first, once, so that its id is
    // the new engine's and its instance is counted once.
    int32_t engineApp = app->second.engineId;
    // Say the application has epoch 1 and its classes 2 and 3. When the first class is refused, 1
    // <= 2 sends the application again as epoch 4 and the class becomes 5. For the second class 4
    // > 3, so only the class is sent.
    if (engineApp == kUnregistered || app->second.epoch <= cls.epoch) {
        engineApp = InitUnlocked(app->second);
        if (engineApp <= 0) return engineApp;
    }
    int32_t rc = GetIdUnlocked(cls, engineApp);
    // The epochs cannot show an engine that restarted after the application's last init. Its
    // refusal leads to one more round, whose answer is returned whatever it is.
    if (rc == static_cast<int32_t>(VAKT_IDNOTVALID)) {
        engineApp = InitUnlocked(app->second);
        if (engineApp <= 0) return engineApp;
        rc = GetIdUnlocked(cls, engineApp);
    }
    return rc;
}

/*
 * Maps the handle an application holds to a packed copy of its start request and the engine run
 * that last took it. Keep files an entry, Find and Current look it up, and Take removes it and
 * passes it to the caller. Rebind compares the entry's run with the current one and, when they
 * differ, replays the request and records the new handle and run. VMutex guards the map but not
 * the entries, which are shared pointers and may outlive their place in it. The hooks are
 * process-wide atomics, apart from the map.
 */
#include "librespmeter/core/CKeptStarts.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "engine/model/ArmMessagePack.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

// A request is mostly zeros: kept as runs of its non-zero words.
std::string Pack(const TArmMessage& message)
{
    unsigned char packed[ARM_PACK_MAX];
    // ArmPack fills the buffer while the constructor's arguments are evaluated, so the bytes are
    // complete before the string copies them; its return value is the length copied.
    return std::string(reinterpret_cast<const char*>(packed), ArmPack(message, ArmMessageUsedBytes(message), packed));
}

long long SteadyMs()
{
    return CzelTimeUtil::MonotonicMs();
}

std::shared_ptr<TKeptStart> Made(std::string packed, int64_t engineHandle, uint64_t run, int64_t appClass,
                                 TKeptStart::Replay replay)
{
    auto kept = std::make_shared<TKeptStart>();
    kept->packed = std::move(packed);
    kept->engineHandle = engineHandle;
    kept->run = run;
    kept->appClass = appClass;
    kept->replay = replay;
    return kept;
}

}  // namespace

void TKeptStart::Unpack(TArmMessage& out) const
{
    // Packed here: a cut or stray run never happens, and leaves zeros.
    ArmUnpack(reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), out);
}

CKeptStarts& CKeptStarts::Get()
{
    // Never deleted: calls may come from any thread until the process ends.
    static CKeptStarts* starts = new CKeptStarts;
    return *starts;
}

int64_t CKeptStarts::Keep(int64_t engineHandle, const TArmMessage& start, uint64_t run, int64_t appClass,
                          TKeptStart::Replay replay, int64_t limit)
{
    if (run == 0) {
        return engineHandle;  // a channel without runs: handles die with their engine
    }
    return Keep(engineHandle, Pack(start), run, appClass, replay, limit);
}

int64_t CKeptStarts::Keep(int64_t engineHandle, std::string packed, uint64_t run, int64_t appClass,
                          TKeptStart::Replay replay, int64_t limit)
{
    if (run == 0) {
        return engineHandle;
    }
    // Built before the lock is taken, so other calls do not wait on this allocation.
    std::shared_ptr<TKeptStart> kept = Made(std::move(packed), engineHandle, run, appClass, replay);
    std::lock_guard<std::mutex> lock(VMutex);
    // At capacity the start still succeeds: the application gets the engine's own handle, and
    // Current later passes it through as one not kept. The trace is written once per object.
    if (VStarts.size() >= kCapacity) {
        if (!VFullTraced) {
            VFullTraced = true;
            wcDebugf("CKeptStarts, %lu starts are open: later ones do not outlive an engine restart\n",
                     static_cast<unsigned long>(kCapacity));
        }
        return engineHandle;
    }
    int64_t appHandle = engineHandle;
    if (VStarts.count(appHandle) != 0) {
        // A handle of a gone engine the application still holds: another one,
        // counted down from the top of what the API carries.
        if (VNextFree <= 0 || VNextFree > limit) {
            // The counter starts at 0, so the first clash sets it here, as does a call whose limit
            // is lower than the counter. With limit 1000 the first substitute is 999 and the
            // counter moves to 998; the loop below steps over numbers still in the map.
            VNextFree = limit - 1;
        }
        while (VStarts.count(VNextFree) != 0) {
            --VNextFree;
        }
        appHandle = VNextFree--;
    }
    VStarts.emplace(appHandle, std::move(kept));
    return appHandle;
}

int64_t CKeptStarts::Current(int64_t appHandle)
{
    std::shared_ptr<TKeptStart> kept;
    {
        std::lock_guard<std::mutex> lock(VMutex);
        auto it = VStarts.find(appHandle);
        if (it == VStarts.end()) {
            return appHandle;
        }
        // The copy keeps the start alive if another thread takes it out of the map meanwhile. The
        // lock ends here because Rebind may wait on the channel, and other handles must stay
        // usable during that wait.
        kept = it->second;
    }
    // A refused and an unanswered replay both come out as 0; a caller that must tell them apart
    // needs Rebind itself.
    return Rebind(*kept) == kBound ? kept->engineHandle : 0;
}

// The result never enters the map: the caller's pointer is the only one. The registered id takes
// the place of the engine handle and bring that of the replay, so Rebind treats it like a start.
std::shared_ptr<TKeptStart> CKeptStarts::Named(const TArmMessage& message, int64_t engineId, int64_t appId,
                                               TKeptStart::Replay bring)
{
    const uint64_t run = CClientIPC::EngineRun();
    if (run == 0) {
        return nullptr;
    }
    return Made(Pack(message), engineId, run, appId, bring);
}

std::shared_ptr<TKeptStart> CKeptStarts::Take(int64_t appHandle)
{
    std::lock_guard<std::mutex> lock(VMutex);
    auto it = VStarts.find(appHandle);
    if (it == VStarts.end()) {
        return nullptr;
    }
    std::shared_ptr<TKeptStart> kept = std::move(it->second);
    VStarts.erase(it);
    return kept;
}

std::shared_ptr<TKeptStart> CKeptStarts::Find(int64_t appHandle)
{
    std::lock_guard<std::mutex> lock(VMutex);
    auto it = VStarts.find(appHandle);
    return it != VStarts.end() ? it->second : nullptr;
}

void CKeptStarts::Forget(int64_t appHandle)
{
    Take(appHandle);
}

void CKeptStarts::Clear()
{
    std::lock_guard<std::mutex> lock(VMutex);
    VStarts.clear();
}

size_t CKeptStarts::Count()
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VStarts.size();
}

CKeptStarts::TRebind CKeptStarts::Rebind(TKeptStart& start)
{
    if (start.run == CClientIPC::EngineRun()) {
        return kBound;  // every stop's question: answered without a lock
    }
    // One replay at a time: two calls on one handle must not start it twice.
    // Bounded: a replay waits on the channel, which may wait on a replay.
    static std::timed_mutex* replaying = new std::timed_mutex;
    if (!replaying->try_lock_for(std::chrono::milliseconds(CClientIPC::GetReplyTimeout()))) {
        return kUnanswered;
    }
    std::lock_guard<std::timed_mutex> lock(*replaying, std::adopt_lock);
    // Asked again under the lock: the call that held it before may have replayed this very start,
    // and a second replay would open it twice.
    if (start.run == CClientIPC::EngineRun()) {
        return kBound;
    }
    TArmMessage message;
    start.Unpack(message);
    const int64_t handle = start.replay(message, start.appClass);
    if (handle <= 0) {
        wcDebugf("CKeptStarts, the start of handle[%lld] was not taken again[%lld]\n",
                 static_cast<long long>(start.engineHandle), static_cast<long long>(handle));
        long long none = 0;
        if (handle == 0) {
            // The exchange succeeds only while the field is 0, so the first refusal's time stays:
            // refusals at 5000 and 9000 leave 5000. No answer (< 0) does not start the grace
            // period.
            start.refusedSince.compare_exchange_strong(none, SteadyMs());
        }
        return handle == 0 ? kRefused : kUnanswered;
    }
    start.refusedSince.store(0);
    // The handle must be written before run. The check at the top of Rebind takes no lock, so a
    // thread that saw the new run first could go on with the old engine's handle.
    start.engineHandle = handle;
    start.run = CClientIPC::AnsweredRun();
    return kBound;
}

bool CKeptStarts::MayBeTakenLater(const TKeptStart& start)
{
    const long long since = start.refusedSince.load();
    // Refused at 100000, a start may be tried again up to 129999 and no longer at 130000. A value
    // of 0 means no refusal since it was last bound, and gives false.
    return since != 0 && SteadyMs() - since < kRefusedGraceMs;
}

bool CKeptStarts::SetHandle(TArmMessage& message, int64_t engineHandle)
{
    switch (message.msg_type) {
    case ARM_STOPTRANSACTION:
        message.messages.stopTransaction.start_handle = engineHandle;
        return true;
    case ARM_UPDATETRANSACTION:
        message.messages.updateTransaction.start_handle = engineHandle;
        return true;
    case ARM_DISCARDTRANSACTION:
        message.messages.discardTransaction.start_handle = engineHandle;
        return true;
    case ARM_STOP:
        // The ARM 2.0 requests carry 32 bits, so the handle has to fit an int32_t here.
        message.messages.stop.start_handle = static_cast<int32_t>(engineHandle);
        return true;
    case ARM_UPDATE:
        message.messages.update.start_handle = static_cast<int32_t>(engineHandle);
        return true;
    // An ARM 2.0 report names its class by the engine's id, kept as a start
    // is; an instance's report or completion names its start.
    case ARM_TRANSACTIONREPORT:
    case ARM_TRANSACTIONINSTANCEREPORT:
        message.messages.report.id = static_cast<int32_t>(engineHandle);
        return true;
    case ARM_COMPLETETRANSACTION:
    case ARM_COMPLETETRANSACTIONINSTANCE:
        message.messages.complete.id = static_cast<int32_t>(engineHandle);
        return true;
    default:
        return false;
    }
}

namespace {

std::atomic<CKeptStarts::TBring>& BringHook()
{
    static std::atomic<CKeptStarts::TBring> hook{nullptr};
    return hook;
}

}  // namespace

void CKeptStarts::SetBring(TBring bring)
{
    BringHook().store(bring);
}

CKeptStarts::TRebind CKeptStarts::Bring(TArmMessage& message)
{
    // Loaded once, so that a SetBring from another thread cannot clear the hook between the test
    // and the call.
    const TBring bring = BringHook().load();
    return bring != nullptr ? bring(message) : kBound;
}

namespace {

// Room for two different hooks; a third finds no free slot in AddContext and is not called by
// Contexts.
constexpr size_t kContextHooks = 2;

std::atomic<CKeptStarts::TContext>* ContextHooks()
{
    static std::atomic<CKeptStarts::TContext> hooks[kContextHooks] = {};
    return hooks;
}

}  // namespace

void CKeptStarts::AddContext(TContext hook)
{
    std::atomic<TContext>* hooks = ContextHooks();
    for (size_t i = 0; i < kContextHooks; ++i) {
        // Reset for each slot, because a failed exchange overwrites it with the hook found there.
        TContext none = nullptr;
        if (hooks[i].load() == hook || hooks[i].compare_exchange_strong(none, hook)) {
            return;
        }
    }
}

void CKeptStarts::Contexts(const TArmMessage& measurement, const TKeptStart* start,
                           std::vector<TArmSpoolContext>& out)
{
    std::atomic<TContext>* hooks = ContextHooks();
    for (size_t i = 0; i < kContextHooks; ++i) {
        if (const TContext hook = hooks[i].load()) {
            hook(measurement, start, out);
        }
    }
}

TArmSpoolContext CKeptStarts::StartContext(uint32_t kind, const TKeptStart& start)
{
    TArmSpoolContext context{};
    context.kind = kind;
    CClientIPC::EngineOfRun(start.run.load(), context.engine);
    context.id = start.engineHandle;
    context.name = start.appClass;
    start.Unpack(context.message);
    return context;
}

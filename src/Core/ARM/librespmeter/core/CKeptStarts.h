// The starts an engine answered, kept until their stop is acknowledged, so
// that a start handle the application holds outlives the engine that gave
// it: a later call on it, or a kept stop sent again, first posts the start
// again to the engine now running (with its first start time) and goes with
// the handle that engine gives. The application keeps its handle; a new
// engine's handle that one of them still holds is handed out as another.
#ifndef CKEPT_STARTS_H
#define CKEPT_STARTS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "engine/model/TArmMessage.h"

struct TKeptStart {
    // Posts start again (prepared by the caller's library): the handle the
    // engine gives, 0 when it refused the start, < 0 when none answered.
    using Replay = int64_t (*)(TArmMessage& start, int64_t appClass);

    std::string packed;    // the start request as sent, its zero runs left out
    int64_t engineHandle;  // the handle of the engine that has it now
    std::atomic<uint64_t> run;  // that engine's run (CClientIPC::EngineRun)
    int64_t appClass;      // the class as the application names it (ARM 2.0)
    Replay replay;
    // When an engine first refused it since it was last bound (steady ms, 0: none).
    std::atomic<long long> refusedSince{0};

    void Unpack(TArmMessage& out) const;
};

class CKeptStarts {
public:
    // Open handles kept per process; a start past it is not kept.
    static constexpr size_t kCapacity = 65536;

    static CKeptStarts& Get();

    // After the engine of run answered start with engineHandle: the handle
    // for the application. limit bounds the handles the API can carry.
    int64_t Keep(int64_t engineHandle, const TArmMessage& start, uint64_t run, int64_t appClass,
                 TKeptStart::Replay replay, int64_t limit);
    // The same, for a start packed already (ArmMessagePack.h, as TKeptStart holds it).
    int64_t Keep(int64_t engineHandle, std::string packed, uint64_t run, int64_t appClass, TKeptStart::Replay replay,
                 int64_t limit);
    // The engine's handle for a call on appHandle, the start posted again
    // first when the engine that had it is gone (<= 0: no engine has it);
    // appHandle itself when it is not kept.
    int64_t Current(int64_t appHandle);
    // A measurement that names what an engine registered (engineId, the
    // application's appId), to go with its kept frame: sent again to an
    // engine the process has not met, it first gets that engine's id from
    // bring (given message and appId, as a replay; < 0: none answered).
    static std::shared_ptr<TKeptStart> Named(const TArmMessage& message, int64_t engineId, int64_t appId,
                                             TKeptStart::Replay bring);
    // Its stop is posted: the stop's kept frame holds the start from now on.
    std::shared_ptr<TKeptStart> Take(int64_t appHandle);
    // An update is posted: its kept frame shares the start, which stays.
    std::shared_ptr<TKeptStart> Find(int64_t appHandle);
    void Forget(int64_t appHandle);
    void Clear();
    size_t Count();

    // Brings start to the engine now running: kBound, kRefused (that
    // engine will not measure it) or kUnanswered (try again later).
    enum TRebind { kBound, kRefused, kUnanswered };
    static TRebind Rebind(TKeptStart& start);
    // A new engine may lack the policy that measured start until it is
    // given again: for a while after its first refusal, a kept start is
    // tried again later rather than given up.
    static constexpr long long kRefusedGraceMs = 30000;
    static bool MayBeTakenLater(const TKeptStart& start);
    // Writes the start handle into a request that names one.
    static bool SetHandle(TArmMessage& message, int64_t engineHandle);
    // Before a kept measurement that ends no kept start is sent again to
    // an engine the process has not met before: what it names (application,
    // instance, class) is brought there, by the hook its library sets.
    // kBound without a hook.
    using TBring = TRebind (*)(TArmMessage& message);
    static void SetBring(TBring bring);
    static TRebind Bring(TArmMessage& message);
    // What a kept measurement names, for the spool file an engine that
    // never met this process may read: each library adds the registrations
    // and the start of its own measurements (start: the one kept with it).
    using TContext = void (*)(const TArmMessage& measurement, const TKeptStart* start,
                              std::vector<TArmSpoolContext>& out);
    static void AddContext(TContext hook);
    static void Contexts(const TArmMessage& measurement, const TKeptStart* start, std::vector<TArmSpoolContext>& out);
    // A context of kind for start: the engine that gave its handle, the
    // handle, the application's class and the start as sent.
    static TArmSpoolContext StartContext(uint32_t kind, const TKeptStart& start);

private:
    std::mutex VMutex;
    std::unordered_map<int64_t, std::shared_ptr<TKeptStart>> VStarts;
    int64_t VNextFree = 0;
    bool VFullTraced = false;
};

#endif

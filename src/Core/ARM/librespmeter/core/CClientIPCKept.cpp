// The client IPC on the request channel, what it keeps: a measurement is
// kept until the engine acknowledges the frame it was last sent in (the
// engine journaled it then); after a reconnect every kept one is sent again
// under its first connection and number, so a killed engine's successor
// records what the dead one never took, and only once. At the process's end
// what no engine acknowledged goes to the spool file.
#include "librespmeter/core/CClientIPCChannel.h"

#if !VAKT_CLIENT_WIN32

#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "librespmeter/core/CClientSpool.h"
#include "librespmeter/core/CKeptStarts.h"
#include "librespmeter/core/ClientTrace.h"

namespace clientchannel {

namespace {

void HandOverAtExit();

}  // namespace

TKept& KeptAt(TChannelState& s, size_t i)
{
    return s.VKept[(s.VKeptHead + i) % kKeptMax];
}

void KeepMessage(TKept& kept, const TArmMessage& message, uint32_t requestNumber)
{
    unsigned char packed[ARM_PACK_MAX];
    const size_t bytes = ArmPack(message, ArmMessageUsedBytes(message), packed);
    // The number's word holds the type too, never zero: it lies in a run.
    constexpr size_t at = offsetof(TArmMessage, request_number);
    for (size_t i = 0; i + ARM_PACK_HEAD <= bytes;) {
        uint16_t head[2];
        std::memcpy(head, packed + i, sizeof head);
        const size_t first = head[0] * ARM_PACK_WORD;
        const size_t end = first + head[1] * ARM_PACK_WORD;
        if (at >= first && at + sizeof(requestNumber) <= end) {
            std::memcpy(packed + i + ARM_PACK_HEAD + (at - first), &requestNumber, sizeof(requestNumber));
            kept.Hold(packed, bytes);
            return;
        }
        i += ARM_PACK_HEAD + (end - first);
    }
    TArmMessage numbered = message;
    numbered.request_number = requestNumber;
    kept.Hold(packed, ArmPack(numbered, ArmMessageUsedBytes(numbered), packed));
}

void KeptFrame(const TKept& kept, TArmResent& frame)
{
    std::memcpy(frame.origin, kept.origin, sizeof frame.origin);
    frame.originSequence = kept.originSequence;
    ArmUnpack(kept.Packed(), kept.bytes, frame.message);
}

void KeepFrame(TKept& kept, const TArmResent& frame)
{
    std::memcpy(kept.origin, frame.origin, sizeof kept.origin);
    kept.originSequence = frame.originSequence;
    unsigned char packed[ARM_PACK_MAX];
    kept.Hold(packed, ArmPack(frame.message, ArmMessageUsedBytes(frame.message), packed));
}

// Under VSendMutex: drops the kept measurements the engine acknowledged.
void PruneKept(TChannelState& s)
{
    const uint64_t acked = std::max(s.VAcked.load(std::memory_order_acquire), RingAcked(s));
    while (s.VKeptCount > 0 && KeptAt(s, 0).lastSequence <= acked) {
        s.VKeptStarts[s.VKeptHead].reset();
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        --s.VKeptCount;
    }
}

// Under VSendMutex: the slot for the next measurement (counted once sent).
// A full ring first takes the ACKs that arrived unread, then gives up its
// oldest.
TKept& KeepSlot(TChannelState& s, const char* call)
{
    if (!s.VKept) {
        s.VKept.reset(new TKept[kKeptMax]);
        s.VKeptStarts.reset(new std::shared_ptr<TKeptStart>[kKeptMax]);
        // Run at exit before the library's objects made until now (its
        // registry's lock, the reply wait's) are destroyed.
        static const bool registered = std::atexit(HandOverAtExit) == 0;
        (void)registered;
    }
    PruneKept(s);
    if (s.VKeptCount == kKeptMax) {
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (s.VFd >= 0 && s.VOwner == s.VSelf) {
                for (int i = 0; i < kDrainReads && s.VReader.ReadFrom(s.VFd) > 0; ++i) {
                    DeliverLocked(s);
                }
            }
        }
        PruneKept(s);
    }
    if (s.VKeptCount == kKeptMax) {
        s.VLostMeasurements.fetch_add(1);
        wcDebugf("%s, %lu measurements wait for the engine's word: the oldest is given up\n", call,
                 static_cast<unsigned long>(kKeptMax));
        s.VKeptStarts[s.VKeptHead].reset();
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        --s.VKeptCount;
    }
    return KeptAt(s, s.VKeptCount);
}

// Under VSendMutex: the ring's measurements go to the pending ones, to be
// sent again on the next connection.
void PendKept(TChannelState& s)
{
    PruneKept(s);
    for (; s.VKeptCount > 0; --s.VKeptCount) {
        if (s.VPending.size() == kKeptMax) {
            s.VLostMeasurements.fetch_add(1);
            wcDebugf("InitializeIPC, %lu measurements wait for the engine's word: the oldest is given up\n",
                     static_cast<unsigned long>(kKeptMax));
            s.VPending.pop_front();
        }
        s.VPending.emplace_back(KeptAt(s, 0), std::move(s.VKeptStarts[s.VKeptHead]));
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
    }
    s.VPendingCount.store(s.VPending.size());
}

// Under VInitMutex, after a connect: sends what earlier connections left
// unacknowledged, in order, each under its first connection and number, a
// stop whose start a gone engine had after that start was posted again.
// Whatever is left (no room, no engine) waits for the next call.
void ReplayLocked(TChannelState& s, long boundMs)
{
    if (VReplaying || s.VPending.empty()) {
        return;
    }
    VReplaying = true;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(boundMs >= 0 ? boundMs : s.VReplyTimeout.load());
    wcDebugf("InitializeIPC, %lu measurements the engine did not acknowledge are sent again\n",
             static_cast<unsigned long>(s.VPending.size()));
    while (!s.VPending.empty() && Clock::now() < deadline) {
        TKept& pending = s.VPending.front().first;
        const std::shared_ptr<TKeptStart>& start = s.VPending.front().second;
        TArmResent frame;
        KeptFrame(pending, frame);
        TArmMessage& message = frame.message;
        if (start) {
            const CKeptStarts::TRebind bound = CKeptStarts::Rebind(*start);
            if (bound == CKeptStarts::kUnanswered) {
                break;
            }
            if (bound == CKeptStarts::kRefused && CKeptStarts::MayBeTakenLater(*start)) {
                // Its policy may not be back yet: the stop waits (and what follows it).
                s.VReplayAfter.store(NowMs() + kRefusedRetryMs);
                break;
            }
            if (bound == CKeptStarts::kRefused) {
                // The engine now running refuses the start: nothing can stop it there.
                s.VLostMeasurements.fetch_add(1);
                wcDebugf("InitializeIPC, a measurement whose start or class the engine no longer takes is given up\n");
                std::lock_guard<std::timed_mutex> send(s.VSendMutex);
                s.VPending.pop_front();
                continue;
            }
            CKeptStarts::SetHandle(message, start->engineHandle);
        } else {
            const CKeptStarts::TRebind brought = CKeptStarts::Bring(message);
            if (brought == CKeptStarts::kUnanswered) {
                break;
            }
            if (brought == CKeptStarts::kRefused) {
                s.VLostMeasurements.fetch_add(1);
                wcDebugf("InitializeIPC, a measurement [type %ld] the engine no longer takes is given up\n",
                         static_cast<long>(message.msg_type));
                std::lock_guard<std::timed_mutex> send(s.VSendMutex);
                s.VPending.pop_front();
                continue;
            }
        }
        if (message.msg_type == ARM_STOPTRANSACTION) {
            message.messages.stopTransaction.reply_flags |= ARM4_STOP_NO_REPLY;
        }
        if (!s.VSendMutex.try_lock_until(deadline)) {
            break;
        }
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        int fd;
        uint64_t generation;
        size_t buffer;
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (!UsableLocked(s)) {
                break;
            }
            fd = s.VFd;
            generation = s.VGeneration;
            buffer = s.VSendBuffer;
        }
        if (!WaitForRoom(s, generation, fd, buffer, sizeof(frame) + sizeof(ipcsock::FrameHeader), deadline,
                         false)) {
            break;
        }
        TKept& slot = KeepSlot(s, "InitializeIPC");
        const size_t index = (s.VKeptHead + s.VKeptCount) % kKeptMax;
        const uint64_t sequence = s.VSequence + 1;
        const int rc = ipcsock::SendFrame(fd, ARM_FRAME_RESENT, sequence, &frame, sizeof(frame),
                                          static_cast<int>(MsUntil(deadline)));
        if (rc != ipcsock::kOk) {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (s.VGeneration == generation) {
                BreakLocked(s);
            }
            break;
        }
        s.VSequence = sequence;
        KeepFrame(slot, frame);
        slot.spooled = pending.spooled;
        slot.lastSequence = sequence;
        s.VKeptStarts[index] = std::move(s.VPending.front().second);
        ++s.VKeptCount;
        s.VPending.pop_front();
    }
    s.VPendingCount.store(s.VPending.size());
    VReplaying = false;
}

namespace {

constexpr long kHandOverMs = 1000;

// Under VSendMutex, at an application's or the process's end: what is kept
// goes to the spool file, for the engine that takes it, each once; how many
// are there.
size_t SpoolLocked(TChannelState& s)
{
    if (s.VSpool < 0) {
        return 0;
    }
    // Each goes with the handle of the engine that has its start now, and
    // with what that start and its class need of an engine that never met
    // this process (each context once).
    std::vector<TArmResent> copies;
    std::vector<TArmSpoolContext> contexts;
    std::set<std::string> named;
    std::vector<TKept*> marks;
    size_t before = 0;
    const auto add = [&](TKept& kept, const std::shared_ptr<TKeptStart>& start) {
        // Written at an earlier hand-over: its file keeps it.
        if (kept.spooled) {
            ++before;
            return;
        }
        marks.push_back(&kept);
        copies.emplace_back();
        KeptFrame(kept, copies.back());
        if (start) {
            CKeptStarts::SetHandle(copies.back().message, start->engineHandle);
        }
        std::vector<TArmSpoolContext> needs;
        CKeptStarts::Contexts(copies.back().message, start.get(), needs);
        for (TArmSpoolContext& context : needs) {
            std::memset(&context.message.sender_id, 0, sizeof(context.message.sender_id));
            if (named.emplace(reinterpret_cast<const char*>(&context), sizeof(context)).second) {
                contexts.push_back(context);
            }
        }
    };
    for (auto& pending : s.VPending) {
        add(pending.first, pending.second);
    }
    for (size_t i = 0; i < s.VKeptCount; ++i) {
        add(KeptAt(s, i), s.VKeptStarts[(s.VKeptHead + i) % kKeptMax]);
    }
    std::vector<const TArmResent*> records;
    for (const TArmResent& copy : copies) {
        records.push_back(&copy);
    }
    const size_t written = records.empty() ? 0
                                           : clientspool::Write(s.VSpool, records.data(), records.size(),
                                                                contexts.data(), contexts.size());
    for (size_t i = 0; i < written && i < marks.size(); ++i) {
        marks[i]->spooled = true;
    }
    if (written > 0) {
        wcDebugf("HandOver, %lu measurements no engine acknowledged are left in the spool\n",
                 static_cast<unsigned long>(written));
    }
    return before + written;
}

// At an application's end (what is left stays kept) or at the process's end
// (the library unloaded): what earlier connections left
// goes to the engine now running, and what the current one holds is given
// the engine's ACK, within kHandOverMs in all. A measurement sent on a
// connection that is still up is the engine's to read after we are gone
// (traced when unacknowledged); one that no engine got is lost: counted and
// traced.
void HandOverLocked(TChannelState& s, bool atEnd);

void HandOver(TChannelState& s, bool atEnd)
{
    if (atEnd && s.VHandedOver.exchange(true)) {
        return;  // once per process: at exit, or at an unload before it
    }
    if (!s.VHandOverMutex.try_lock_for(std::chrono::milliseconds(kHandOverMs))) {
        return;  // another thread hands over what we would
    }
    std::lock_guard<std::timed_mutex> one(s.VHandOverMutex, std::adopt_lock);
    HandOverLocked(s, atEnd);
}

void HandOverLocked(TChannelState& s, bool atEnd)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandOverMs);
    if (!s.VSendMutex.try_lock_until(deadline)) {
        return;
    }
    size_t held = 0;
    {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        PruneKept(s);
        held = s.VKeptCount + s.VPendingCount.load();
    }
    if (held == 0) {
        return;
    }
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        connected = UsableLocked(s);
    }
    // A connection gone with what it held, or what earlier ones left: to the
    // engine now running, if one does.
    if ((!connected || s.VPendingCount.load() > 0) && s.VInitMutex.try_lock()) {
        std::lock_guard<std::mutex> init(s.VInitMutex, std::adopt_lock);
        if (ConnectLocked(s, kHandOverMs) == 1) {
            ReplayLocked(s, MsUntil(deadline));
        }
    }
    // At an application's end, what was sent until now is all it waits for:
    // the process's other threads may go on measuring meanwhile.
    const uint64_t upTo = s.VSequence.load();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        generation = s.VGeneration;
    }
    for (;;) {
        bool usable = false;
        bool sameConnection = false;
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            usable = UsableLocked(s);
            sameConnection = s.VGeneration == generation;
            // A thread that waits for its reply reads for us.
            if (usable && !s.VLeader && s.VReader.ReadFrom(s.VFd) > 0) {
                DeliverLocked(s);
            }
        }
        // An engine that stands still takes nothing within the bound.
        const bool last = Clock::now() >= deadline || !usable || s.VStalled.load();
        if (!s.VSendMutex.try_lock_until(last ? Clock::now() + std::chrono::milliseconds(kPollSliceMs) : deadline)) {
            return;  // a send of another thread holds it: its own bound ends it
        }
        size_t kept = 0;
        size_t spooled = 0;
        bool ringed = false;
        bool covered = false;
        {
            std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
            PruneKept(s);
            kept = s.VKeptCount;
            ringed = s.VRing != nullptr;
            covered = !atEnd && s.VPendingCount.load() == 0 && sameConnection &&
                      std::max(s.VAcked.load(std::memory_order_acquire), RingAcked(s)) >= upTo;
            if (last && !covered && kept + s.VPendingCount.load() > 0) {
                spooled = SpoolLocked(s);
            }
        }
        const size_t pending = s.VPendingCount.load();
        if (kept + pending == 0 || covered) {
            return;
        }
        if (last && !atEnd) {
            return;  // still kept: sent again, or spooled, later
        }
        if (last) {
            // The spool holds what is pending first, then what the ring kept.
            const size_t unsent = pending + (usable ? 0 : kept);
            const size_t lost = unsent > spooled ? unsent - spooled : 0;
            if (lost > 0) {
                s.VLostMeasurements.fetch_add(static_cast<long>(lost));
                wcDebugf("processDetach, %lu measurements no engine took are lost with the process\n",
                         static_cast<unsigned long>(lost));
            }
            if (usable && kept > 0) {
                wcDebugf("processDetach, %lu measurements the engine has not acknowledged are left to it\n",
                         static_cast<unsigned long>(kept));
            }
            return;
        }
        pollfd p{-1, POLLIN, 0};
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            p.fd = s.VFd;
        }
        // A ring's ACK comes in its word, not on the socket: looked at every millisecond.
        ::poll(&p, 1, static_cast<int>(std::min<long>(MsUntil(deadline), ringed ? 1 : kPollSliceMs)));
    }
}

void HandOverAtExit()
{
    HandOver(State(), true);
}

}  // namespace

}  // namespace clientchannel

using namespace clientchannel;

void CClientIPC::HandOverKept()
{
    HandOver(State(), false);
}

void CClientIPC::Detach()
{
    HandOver(State(), true);
    CloseIPC();
    // Unloaded: what waits for the engine's word goes with the library.
    TChannelState& s = State();
    std::lock_guard<std::mutex> init(s.VInitMutex);
    if (s.VSendMutex.try_lock_for(std::chrono::milliseconds(s.VReplyTimeout.load()))) {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        for (; s.VKeptCount > 0; --s.VKeptCount) {
            s.VKeptStarts[s.VKeptHead].reset();
            s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        }
        s.VPending.clear();
        s.VPendingCount.store(0);
    }
    CKeptStarts::Get().Clear();
}

long CClientIPC::Unacknowledged()
{
    TChannelState& s = State();
    std::lock_guard<std::timed_mutex> send(s.VSendMutex);
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (s.VFd >= 0 && s.VOwner == s.VSelf && s.VReader.ReadFrom(s.VFd) > 0) {
            DeliverLocked(s);
        }
    }
    PruneKept(s);
    return static_cast<long>(s.VKeptCount + s.VPendingCount.load());
}

#endif

// The queues' shared words as any local user may write them, between the
// operations of their own parties. Each run makes both queue forms afresh
// (a reader and a writer of the request queue, the creator and an opener
// of a keyed queue) and reads commands from the input: a byte below 0x80
// forges one shared word (header words, slot sequence words and claimers,
// head owner and sequence words, counts) with a value built from the next
// bytes (raw, this process's pid, the tid of a live thread of its own, a
// dead thread's or process's id, positions of this or other laps, times
// around the bounds); a byte from 0x80 runs an operation. Nothing may crash,
// hang or read out of bounds.
//
// No operation waits long: keyed gets time out after 0 to 3 ms and a get of
// the request queue runs with the queue stopping, so that it takes what is
// there and never sleeps for a record. A slot at the reader's position
// claimed by a party that is not gone keeps a get one second: so claimers
// of claimed slots are made a dead thread of ours before each such get,
// unless the first byte is kSlowMark and a slot is claimed by another. Then
// one get a run keeps the queue open and the claims as forged (the wait for
// a stalled writer, the claims watched behind it), ended by the reader's
// idle check; such gets take at most a fiftieth of the process's time.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CIPCQueueCore.h"
#include "CIPCSimpleQueueCore.h"
#include "CIPCSpinWait.h"
#include "FuzzRoot.h"
#include "IPCIdentifier.h"
#include "IPCQueueLayout.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr size_t kRecord = 32;
constexpr unsigned short kSlots = 8;
constexpr unsigned short kHeads = 4;
constexpr uint8_t kSlowMark = 0x5a;
constexpr int kMaxCommands = 96;
constexpr int kMaxOps = 32;
const char kSimpleName[] = "/var/vakt/fuzzsimple";
const char kKeyedName[] = "/var/vakt/fuzzkeyed";

class SimpleQueue : public CIPCSimpleQueueCore {
public:
    using CIPCSimpleQueueCore::CIPCSimpleQueueCore;
    unsigned char* Block() const {
        return VSharedMemory ? static_cast<unsigned char*>(VSharedMemory->GetAddress()) : nullptr;
    }
};

class KeyedQueue : public CIPCQueueCore {
public:
    using CIPCQueueCore::CIPCQueueCore;
    unsigned char* Block() const {
        return VSharedMemory ? static_cast<unsigned char*>(VSharedMemory->GetAddress()) : nullptr;
    }
};

uint32_t Tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Ids of parties the checks ask the system about.
struct Parties {
    uint32_t pid = 0;
    uint32_t mainTid = 0;    // the thread that runs the operations
    uint32_t helperTid = 0;  // alive, asleep, never stopped
    uint32_t deadTid = 0;    // a thread of ours that has ended
    uint32_t deadPid = 0;    // a child that has ended and been reaped
    uint32_t ns = 0;         // our PID namespace
};

const Parties& Ids() {
    static const Parties ids = [] {
        Parties p;
        p.pid = static_cast<uint32_t>(::getpid());
        p.mainTid = Tid();
        p.ns = ipcsysv::PidNamespace();
        std::thread([&p] { p.deadTid = Tid(); }).join();
        // Asleep for good: every signal blocked, nothing to wait on at exit.
        static std::atomic<uint32_t> helper{0};
        std::thread([] {
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            helper.store(Tid());
            for (;;) ::pause();
        }).detach();
        while (helper.load() == 0) std::this_thread::yield();
        p.helperTid = helper.load();
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child > 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
            p.deadPid = static_cast<uint32_t>(child);
        }
        return p;
    }();
    return ids;
}

// A shared word the input may write.
enum class Kind { Plain, Sequence, Position };
struct Word {
    bool keyed;
    size_t offset;
    size_t width;
    Kind kind;
    uint64_t ring;   // slots of its ring (1 for a reply slot)
    uint64_t index;  // the slot's index in it
};

void AddSlot(std::vector<Word>& words, bool keyed, size_t at, uint64_t ring, uint64_t index) {
    words.push_back({keyed, at + offsetof(TIPCSlotHeader, sequence), 8, Kind::Sequence, ring, index});
    words.push_back({keyed, at + offsetof(TIPCSlotHeader, writerPid), 4, Kind::Plain, 0, 0});
    words.push_back({keyed, at + offsetof(TIPCSlotHeader, writerTid), 4, Kind::Plain, 0, 0});
    words.push_back({keyed, at + offsetof(TIPCSlotHeader, abandonedMs), 4, Kind::Plain, 0, 0});
    words.push_back({keyed, at + offsetof(TIPCSlotHeader, writerNs), 4, Kind::Plain, 0, 0});
}

void AddRingWords(std::vector<Word>& words, bool keyed, size_t at, uint64_t ring) {
    words.push_back({keyed, at + offsetof(TIPCRingWords, head), 8, Kind::Position, ring, 0});
    words.push_back({keyed, at + offsetof(TIPCRingWords, tail), 8, Kind::Position, ring, 0});
}

const std::vector<Word>& Words() {
    static const std::vector<Word> words = [] {
        std::vector<Word> w;
        using H = TIPCRingQueueHeader;
        for (size_t at : {offsetof(H, readerAsleep), offsetof(H, wakePending), offsetof(H, state),
                          offsetof(H, waitingWriters), offsetof(H, reads), offsetof(H, version),
                          offsetof(H, readyForIO), offsetof(H, aliveMs), offsetof(H, aliveSet), offsetof(H, slots)})
            w.push_back({false, at, 4, Kind::Plain, 0, 0});
        AddRingWords(w, false, offsetof(H, ring), kSlots);
        AddRingWords(w, false, offsetof(H, first), 1);
        const size_t slot = IPCRingSlotSize(kRecord);
        AddSlot(w, false, sizeof(H), 1, 0);
        for (uint64_t i = 0; i < kSlots; ++i) AddSlot(w, false, sizeof(H) + (i + 1) * slot, kSlots, i);

        using K = TIPCKeyedBlockHeader;
        for (size_t at : {offsetof(K, channelAsleep), offsetof(K, wakePending), offsetof(K, state),
                          offsetof(K, version), offsetof(K, spaceSleepers), offsetof(K, headsClaimed),
                          offsetof(K, heads)})
            w.push_back({true, at, 4, Kind::Plain, 0, 0});
        AddRingWords(w, true, offsetof(K, ring), kHeads);
        AddRingWords(w, true, offsetof(K, first), 1);
        for (size_t i = 0; i < kHeads; ++i) {
            const size_t at = sizeof(K) + i * IPCReplyHeadSize(kRecord);
            w.push_back({true, at + offsetof(TIPCReplyHead, owner), 8, Kind::Plain, 0, 0});
            w.push_back({true, at + offsetof(TIPCReplyHead, sequence), 8, Kind::Sequence, 1, 0});
            for (size_t f : {offsetof(TIPCReplyHead, state), offsetof(TIPCReplyHead, sleepers),
                             offsetof(TIPCReplyHead, putMs), offsetof(TIPCReplyHead, waiters)})
                w.push_back({true, at + f, 4, Kind::Plain, 0, 0});
        }
        const size_t ring = IPCKeyedRingOffset(kRecord, kHeads);
        AddSlot(w, true, ring, 1, 0);
        for (uint64_t i = 0; i < kHeads; ++i) AddSlot(w, true, ring + (i + 1) * slot, kHeads, i);
        return w;
    }();
    return words;
}

uint32_t IdPart(uint8_t pick, FuzzBytes& in) {
    const Parties& p = Ids();
    switch (pick % 10) {
    case 0: return p.pid;
    case 1: return p.helperTid;
    case 2: return p.mainTid;
    case 3: return p.deadTid;
    case 4: return p.deadPid;
    case 5: return 0;
    case 6: return 0xffffffffu;
    case 7: return 0xfffffffeu;  // the mark of a head being taken back
    case 8: return in.U8();
    default: return in.U32();
    }
}

// A position for the word's slot: of a lap near the start, this slot's of
// any lap, far ahead, or near the top of the count.
uint64_t PositionValue(const Word& w, uint8_t mode, FuzzBytes& in) {
    const uint64_t n = w.ring > 0 ? w.ring : 1;
    switch (mode % 4) {
    case 0: return in.U8();
    case 1: return w.index + n * in.U8();
    case 2: return (static_cast<uint64_t>(in.U32()) << 20) * n + w.index;
    default: return (~uint64_t{0} / IPCSLOT_PHASES) - in.U8();
    }
}

uint64_t Value(const Word& w, FuzzBytes& in) {
    const Parties& p = Ids();
    const uint8_t kind = in.U8();
    const uint32_t now = static_cast<uint32_t>(ipcsysv::NowMs());
    switch (kind % 12) {
    case 0: return w.width == 8 ? (static_cast<uint64_t>(in.U32()) << 32) | in.U32() : in.U32();
    case 1: return in.U8();
    case 2: return p.pid;
    case 3: return p.helperTid;
    case 4: return p.deadTid;
    case 5: return p.mainTid;
    case 6: return p.ns;
    case 7: return p.deadPid;
    case 8: {
        // An identifier as the owner words hold it.
        const uint64_t lo = IdPart(in.U8(), in);
        const uint64_t hi = IdPart(in.U8(), in);
        return lo | hi << 32;
    }
    case 9: {
        const uint8_t b = in.U8();
        const uint64_t pos = PositionValue(w, b >> 2, in);
        return w.kind == Kind::Position ? pos : IPCSlotWord(pos, b & 3);
    }
    case 10: {
        // Times on the monotonic clock (ms, low 32 bits) around the bounds.
        const uint8_t mode = in.U8();
        const uint32_t d = (in.U8() << 8) | in.U8();
        switch (mode % 4) {
        case 0: return static_cast<uint32_t>(now - d);
        case 1: return static_cast<uint32_t>(now - d * 1024u);
        case 2: return static_cast<uint32_t>(now + d);
        default: return static_cast<uint32_t>(now - 30000u - d);
        }
    }
    default: {
        static const uint32_t edges[] = {0xffffffffu, 0xfffffffeu, 0x7fffffffu, 0x80000000u};
        return w.width == 8 ? ~uint64_t{0} - (in.U8() % 4) : edges[in.U8() % 4];
    }
    }
}

void Store(unsigned char* block, const Word& w, uint64_t v) {
    if (w.width == 8)
        __atomic_store_n(reinterpret_cast<uint64_t*>(block + w.offset), v, __ATOMIC_RELEASE);
    else
        __atomic_store_n(reinterpret_cast<uint32_t*>(block + w.offset), static_cast<uint32_t>(v), __ATOMIC_RELEASE);
}

TIPCSlotHeader* SimpleSlot(unsigned char* block, size_t i) {
    return reinterpret_cast<TIPCSlotHeader*>(block + sizeof(TIPCRingQueueHeader) + i * IPCRingSlotSize(kRecord));
}

bool ClaimedByDead(const TIPCSlotHeader& slot) {
    const Parties& p = Ids();
    return slot.writerPid == p.pid && slot.writerTid == p.deadTid && slot.writerNs == p.ns;
}

// Whether a request slot (the put-first one is slot 0) is claimed by a
// party the reader would wait for.
bool LiveClaim(unsigned char* block) {
    for (size_t i = 0; i <= kSlots; ++i) {
        const TIPCSlotHeader* slot = SimpleSlot(block, i);
        if (IPCSlotPhase(__atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE)) == IPCSLOT_CLAIMED && !ClaimedByDead(*slot))
            return true;
    }
    return false;
}

// Claims at the request queue's slots are made a dead thread's of our
// namespace, which the reader gives up at once.
void DeadClaimers(unsigned char* block) {
    const Parties& p = Ids();
    for (size_t i = 0; i <= kSlots; ++i) {
        TIPCSlotHeader* slot = SimpleSlot(block, i);
        if (IPCSlotPhase(__atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE)) != IPCSLOT_CLAIMED) continue;
        __atomic_store_n(&slot->writerPid, p.pid, __ATOMIC_RELAXED);
        __atomic_store_n(&slot->writerTid, p.deadTid, __ATOMIC_RELAXED);
        __atomic_store_n(&slot->writerNs, p.ns, __ATOMIC_RELAXED);
    }
}

// Slow gets take at most a fiftieth of the process's time (the first one
// always runs): marked inputs fuzzed on keep the rate up.
long long g_startMs = 0;
long long g_slowMs = 0;

bool SlowAllowed() {
    return g_slowMs == 0 || g_slowMs * 50 <= ipcsysv::NowMs() - g_startMs;
}

_TIPCIdentifier Receiver(uint8_t pick) {
    const Parties& p = Ids();
    switch (pick % 8) {
    case 0: return {p.pid, p.mainTid};
    case 1: return {p.pid, p.helperTid};
    case 2: return {p.pid, p.deadTid};
    case 3: return {p.deadPid, 1};
    case 4: return {p.pid, 1000u + pick};
    case 5: return NULL_IPC_ID;
    case 6: return {0xfffffffeu, p.pid};
    default: return {0, 0};
    }
}

// Results the run does not look at.
void Use(long) {}

struct Run {
    SimpleQueue& reader;
    SimpleQueue& writer;
    KeyedQueue& creator;
    KeyedQueue& opener;
    bool slowLeft;
    unsigned char record[kRecord] = {};
    unsigned char out[kRecord] = {};

    void SimpleGet() {
        if (!slowLeft || !LiveClaim(reader.Block()) || !SlowAllowed()) {
            DeadClaimers(reader.Block());
            // Stopping: what is there is taken, an empty ring ends the get.
            reader.SetState(IPCQUEUE_STOPPING);
            reader.Get(out, 0);
            reader.SetState(IPCQUEUE_OPEN);
            return;
        }
        slowLeft = false;
        // Open, claims as forged: an empty ring ends the get at its first
        // idle slice.
        const long long start = ipcsysv::NowMs();
        reader.SetIdleCheck([this] { reader.SetState(IPCQUEUE_STOPPING); });
        reader.Get(out, 0);
        reader.SetIdleCheck(nullptr);
        reader.SetState(IPCQUEUE_OPEN);
        g_slowMs += ipcsysv::NowMs() - start + 1;
    }

    void Op(uint8_t op, uint8_t a) {
        std::memset(record, op ^ a, sizeof record);
        SimpleQueue& simple = (a & 1) ? writer : reader;
        KeyedQueue& keyed = (a & 1) ? opener : creator;
        const _TIPCIdentifier id = Receiver(a >> 1);
        // Mostly no wait; now and then a slice of a few ms.
        const long shortWait = ((a >> 4) & 3) == 3 ? 3 : ((a >> 4) & 3) == 2 ? 1 : 0;
        const long key = static_cast<long>((a >> 4) & 7) - 2;
        int n = 0;
        long channel = 0;
        switch (op % 15) {
        case 0: simple.Put(record); break;
        case 1: simple.PutFirst(record); break;
        case 2: writer.PutWaiting(record, shortWait); break;
        case 3: SimpleGet(); break;
        case 4: keyed.PrivatePut(id, -1, record, false); break;
        case 5: keyed.PrivatePut(id, -1, record, false, true); break;
        case 6: keyed.PrivateGet(id, -1, shortWait, out); break;
        case 7: keyed.PrivatePut(NULL_IPC_ID, key, record, (a & 0x80) != 0); break;
        case 8: keyed.PrivateGet(id, key, shortWait, out); break;
        case 9: Use(keyed.Discard(id)); break;
        case 10: keyed.Elements(n); break;
        case 11: keyed.ClaimHead(id); break;
        case 12: keyed.OpenChannel(id, &channel); break;
        case 13: Use(keyed.HasRecordFor(id)); break;
        default:
            // What writers read of the reader's words.
            Use(writer.CreatorAliveRecently() + writer.Queued() + writer.IsReadyForIO() +
                    static_cast<long>(writer.GetArmVersion() + writer.ReadMark() + writer.AliveMark()));
            break;
        }
    }
};

void NoTrace(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        FuzzRoot::Get();
        Ids();
        // Spins the same on any machine; the queue's log lines are formatted, not kept.
        CIPCSpinWait::SetMode(1);
        CIPCTrace::UseClientTrace(&NoTrace);
        g_startMs = ipcsysv::NowMs();
        return true;
    }();
    (void)ready;
    FuzzBytes in(data, size);
    const bool slow = in.U8() == kSlowMark;

    SimpleQueue reader(kSimpleName, kSlots, kRecord);
    SimpleQueue writer(kSimpleName, kRecord);
    KeyedQueue creator(kKeyedName, kHeads, true, kRecord, 0600);
    if (!reader.IsInitialized() || !writer.IsInitialized() || !creator.IsInitialized()) std::abort();
    // This thread's last head lookup names a queue of an earlier run that may
    // have had this address: one lookup here makes it this run's, and the
    // block is put back as made.
    std::vector<unsigned char> made(creator.Block(), creator.Block() + IPCKeyedQueueBlockSize(kRecord, kHeads));
    creator.ClaimHead(_TIPCIdentifier{Ids().pid, 1});
    std::memcpy(creator.Block(), made.data(), made.size());
    KeyedQueue opener(kKeyedName, false, kRecord);
    if (!opener.IsInitialized()) std::abort();

    Run run{reader, writer, creator, opener, slow};
    const std::vector<Word>& words = Words();
    int ops = 0;
    for (int i = 0; i < kMaxCommands && ops < kMaxOps && in.Left() > 0; ++i) {
        const uint8_t c = in.U8();
        if (c < 0x80) {
            const Word& w = words[c % words.size()];
            Store(w.keyed ? creator.Block() : reader.Block(), w, Value(w, in));
            continue;
        }
        const uint8_t a = in.U8();
        run.Op(c & 0x7f, a);
        ++ops;
    }
    return 0;
}

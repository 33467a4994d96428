// Shared-memory queue blocks of any bytes whose lock a dead thread holds:
// the next operation takes the lock from the dead holder, repairs the
// structure it finds (the repair path) and goes on with it. The first byte
// picks the queue form and the operation; the rest is the block up to its
// lock. Each run waits one check interval of the lock for the holder.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "CIPCQueueCore.h"
#include "CIPCSharedLock.h"
#include "CIPCSimpleQueueCore.h"
#include "FuzzRoot.h"
#include "IPCIdentifier.h"

namespace {

constexpr size_t kRecord = 32;

// The queues with their blocks in reach.
class SimpleQueue : public CIPCSimpleQueueCore {
public:
    SimpleQueue() : CIPCSimpleQueueCore("/var/vakt/fuzzsimple", 8, kRecord) {}
    unsigned char* Block() const { return static_cast<unsigned char*>(VSharedMemory->GetAddress()); }
    size_t LockAt() const { return static_cast<size_t>(reinterpret_cast<unsigned char*>(VLock) - Block()); }
    uint32_t* Lock() const { return VLock; }
};

class KeyedQueue : public CIPCQueueCore {
public:
    KeyedQueue() : CIPCQueueCore("/var/vakt/fuzzkeyed", 4, true, kRecord, 0600) {}
    unsigned char* Block() const { return static_cast<unsigned char*>(VSharedMemory->GetAddress()); }
    size_t LockAt() const { return static_cast<size_t>(reinterpret_cast<unsigned char*>(VLock) - Block()); }
    uint32_t* Lock() const { return VLock; }
};

// The id of a thread that has ended: a holder that died.
uint32_t DeadThread() {
    static const uint32_t id = [] {
        uint32_t tid = 0;
        std::thread([&tid] { tid = static_cast<uint32_t>(::syscall(SYS_gettid)); }).join();
        return tid & CIPCSharedLock::kHolderMask;
    }();
    return id;
}

// The block as created, then the bytes over its start and a dead holder.
template <class Q>
void Corrupt(const Q& q, const std::string& pristine, const std::string& bytes) {
    std::memcpy(q.Block(), pristine.data(), pristine.size());
    const size_t n = bytes.size() < pristine.size() ? bytes.size() : pristine.size();
    std::memcpy(q.Block(), bytes.data(), n);
    __atomic_store_n(q.Lock(), DeadThread(), __ATOMIC_RELEASE);
}

template <class Q>
std::string Pristine(const Q& q) {
    return std::string(reinterpret_cast<const char*>(q.Block()), q.LockAt());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot::Get();
    static SimpleQueue simple;
    static KeyedQueue keyed;
    if (!simple.IsInitialized() || !keyed.IsInitialized()) return 0;
    static const std::string simpleBlock = Pristine(simple);
    static const std::string keyedBlock = Pristine(keyed);
    FuzzBytes in(data, size);
    const uint8_t op = in.U8();
    const std::string block = in.Rest();
    unsigned char record[kRecord] = {};
    _TIPCIdentifier id{};
    id.processId = static_cast<uint32_t>(::getpid());
    id.threadId = op;
    // A get follows a put: an open simple queue with nothing in it would
    // keep the reader waiting for ever.
    switch (op % 4) {
    case 0:
        Corrupt(simple, simpleBlock, block);
        if (simple.Put(record) == 0) simple.Get(record, 0);
        break;
    case 1:
        Corrupt(simple, simpleBlock, block);
        if (simple.PutFirst(record) == 0) simple.Get(record, 0);
        break;
    case 2:
        Corrupt(keyed, keyedBlock, block);
        keyed.PrivatePut(id, -1, record, false);
        keyed.PrivateGet(id, -1, 0, record);
        break;
    default:
        Corrupt(keyed, keyedBlock, block);
        keyed.PrivateGet(id, -1, 0, record);
        break;
    }
    return 0;
}

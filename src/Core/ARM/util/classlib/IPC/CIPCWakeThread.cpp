#include "CIPCWakeThread.h"

#include <sys/sem.h>

#include <cerrno>
#include <system_error>

#include "IPCSysV.h"

namespace {

// Ops of one semop call: well under the system's usual SEMOPM of 500.
constexpr size_t kBatch = 64;

}  // namespace

CIPCWakeThread::~CIPCWakeThread()
{
    {
        std::lock_guard<std::mutex> lock(VMutex);
        VStop = true;
    }
    VWork.notify_one();
    if (VThread.joinable()) {
        VThread.join();
    }
}

bool CIPCWakeThread::Post(unsigned short num)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(VMutex);
        if (VFailed || VStop) {
            return false;
        }
        if (!VThread.joinable()) {
            try {
                VThread = std::thread(&CIPCWakeThread::Run, this);
            } catch (const std::system_error&) {
                VFailed = true;
                return false;
            }
        }
        VPending.push_back(num);
        // A thread at work takes the post with its next batch: no wake-up.
        wake = VIdle;
        VIdle = false;
    }
    if (wake) {
        VWork.notify_one();
    }
    return true;
}

void CIPCWakeThread::Run()
{
    std::vector<unsigned short> batch;
    std::unique_lock<std::mutex> lock(VMutex);
    for (;;) {
        if (VPending.empty()) {
            if (VStop) {
                return;
            }
            VIdle = true;
            VWork.wait(lock, [this] { return !VPending.empty() || VStop; });
            VIdle = false;
            continue;
        }
        batch.swap(VPending);
        lock.unlock();
        PostAll(batch);
        batch.clear();
        lock.lock();
    }
}

void CIPCWakeThread::PostAll(const std::vector<unsigned short>& nums) const
{
    struct sembuf ops[kBatch];
    for (size_t done = 0; done < nums.size();) {
        size_t n = 0;
        for (; n < kBatch && done + n < nums.size(); ++n) {
            ops[n].sem_num = nums[done + n];
            ops[n].sem_op = 1;
            ops[n].sem_flg = 0;
        }
        // One call for all. It fails whole when one semaphore is at its
        // maximum (posts to a sleeper that died): then one by one, and a
        // full one holds wake-ups enough already.
        if (ipcsysv::SemOp(VSemSet, ops, n) != 0) {
            for (size_t i = 0; i < n; ++i) {
                ipcsysv::SemOp(VSemSet, &ops[i], 1);
            }
        }
        done += n;
    }
}

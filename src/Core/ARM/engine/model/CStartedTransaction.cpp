/*
 * Carries a transaction from its start to its stop: a constructor takes the start data, then
 * updates and the stop change metric values, status and VLastUpdateTime, which ends up as the stop
 * time. ARM 2.0 data arrives as a CRawTransaction and goes through ApplyRawValues; ARM 4.0 values
 * arrive as a subbuffer and are applied by Update before Stop is called. Both paths consult
 * VMetricMask and VMetricTypes to decide whether a slot takes a value, so these must be set first.
 * Comparisons use the start handle that belongs to the object's ARM version. Freed objects leave
 * their memory with the freeing thread for a later start.
 */
#include "engine/model/CStartedTransaction.h"

#include <cstring>
#include <ctime>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VAKT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VAKT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VAKT_POISON(p, n) ((void)(p), (void)(n))
#define VAKT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "engine/model/ArmClientTime.h"
#include "engine/model/CRawTransaction.h"
#include "util/log/CzelLog.h"
#include "engine/model/RecordCopies.h"

namespace {

const char* const kUpdateValues = "CStartedTransaction::Update(TArm4SubbufferMetricValues*)";

// Metric types that need a value from the start to measure against, which is why the update paths
// refuse to create them later.
bool IsCounter(int32_t type) {
    return type == ARM_Counter32 || type == ARM_Counter64 || type == ARM_CntrDivr32;
}

// The freed blocks of one thread, a few at most; the rest go back to the
// allocator. A cached block stays poisoned under the address sanitizer, so
// a use after free is still caught.
class TFreeBlocks {
public:
    static constexpr size_t kKept = 64;
    static constexpr size_t kSize = sizeof(CStartedTransaction);

    ~TFreeBlocks() {
        // Set before draining, so that an object freed later in the thread's shutdown goes to the
        // allocator and not into a list that nobody empties again.
        VGone = true;
        while (VCount > 0) Free(VBlocks[--VCount]);
    }
    void* Take() {
        if (VCount == 0) return nullptr;
        void* block = VBlocks[--VCount];
        VAKT_UNPOISON(block, kSize);
        return block;
    }
    // False when the list is full or its thread is ending.
    bool Keep(void* block) {
        if (VGone || VCount == kKept) return false;
        // The block stays unreadable until Take or Free unpoisons it, so nothing may be stored
        // inside a cached block, not even a list link; the pointers live in VBlocks.
        VAKT_POISON(block, kSize);
        VBlocks[VCount++] = block;
        return true;
    }
    static void Free(void* block) {
        // The allocator may write into the block it gets back, so the poison must be lifted first.
        VAKT_UNPOISON(block, kSize);
        ::operator delete(block);
    }

private:
    void* VBlocks[kKept];
    size_t VCount = 0;
    bool VGone = false;
};

// One list per thread needs no lock. A block freed on another thread than the one that allocated
// it simply joins the freeing thread's list.
thread_local TFreeBlocks tFreeBlocks;

}  // namespace

void* CStartedTransaction::operator new(size_t size) {
    // A derived class inherits this operator with its own, possibly larger size; only an exact
    // match may reuse a cached block.
    if (size == TFreeBlocks::kSize)
        if (void* block = tFreeBlocks.Take()) return block;
    return ::operator new(size);
}

void CStartedTransaction::operator delete(void* block, size_t size) {
    if (block == nullptr) return;
    // The virtual destructor makes size that of the object's real type, so a larger derived object
    // never enters the list. A full list also falls through to the allocator.
    if (size == TFreeBlocks::kSize && tFreeBlocks.Keep(block)) return;
    ::operator delete(block);
}

// Sets only the version; the caller must fill in the matching start handle before using the key in
// a lookup.
CStartedTransaction::CStartedTransaction(int32_t armVersion) { VArmVersion = armVersion; }

// Until the first update, VLastUpdateTime equals the start time. Mask and types are copied before
// the metrics, because the slot loop below depends on them.
CStartedTransaction::CStartedTransaction(const CRawTransaction& start) {
    VStartHandle = start.get_VStartHandle();
    VTransClassID = start.get_VTransClassID();
    VStartTime = start.get_VTimestamp();
    VLastUpdateTime = start.get_VTimestamp();
    VStartedAtNs = start.get_VMonotonicNs();
    VOwner = start.get_VOrigin().peer;
    VCorrelator.Assign(start.get_VCorrelator());
    VParentCorrelator.Assign(start.get_VParentCorrelator());
    VMetricMask = start.get_VMetricMask();
    for (int i = 0; i < kSlots; ++i) VMetricTypes[i] = start.get_VMetricType(i);
    // Without user data the slots stay declared but empty: a later update or stop can still create
    // gauges there, but no counters.
    if (start.get_VUserDataSize() < 1) return;
    VUserDataFlags = start.get_UserData1().flags[0];
    for (int slot = 0; slot < kValueSlots; ++slot)
        if (VMetricMask & SlotBit(slot))
            AddMetric(start, VMetricTypes[slot], slot);
    if (VMetricMask & SlotBit(kStringSlot))
        SetString32(start.get_UserData1().string32, kStringSize);
}

// VLastUpdateTime keeps its default until Stop sets it, since the ARM 4.0 Update methods do not
// touch it.
CStartedTransaction::CStartedTransaction(int64_t appInstanceHandle, int64_t startHandle,
                                         const CUUID& transactionUUID, const CUUID& transactionClassUUID,
                                         const TArmName& userName, const TArmName& furtherName,
                                         int32_t contextCount, const TArmName* contextValues,
                                         const CzelTimestamp& arrivalTime, const CzelTimestamp& startTime)
    : CArmTransactionInstance(appInstanceHandle, startHandle, transactionUUID, transactionClassUUID, userName,
                              furtherName, contextCount, contextValues),
      VArrivalTime(arrivalTime) {
    VStartTime = startTime;
}

// The engine object and tree node bases are built afresh rather than copied, so the copy does not
// take over the original's place in a tree.
CStartedTransaction::CStartedTransaction(const CStartedTransaction& other)
    : CArmTransactionInstance(other), CEngineObject(), TreeNode(),
      VArrivalTime(other.VArrivalTime),
      VDeleteOnRemoval(other.VDeleteOnRemoval),
      VLastUpdateTime(other.VLastUpdateTime),
      VIsTransStopped(other.VIsTransStopped),
      VStartedAtNs(other.VStartedAtNs),
      VOwner(other.VOwner) {}

CStartedTransaction& CStartedTransaction::operator=(const CStartedTransaction& other) {
    if (this == &other) return *this;
    // Only the instance base is assigned; the tree node and engine object parts of this object
    // stay as they are.
    CArmTransactionInstance::operator=(other);
    VDeleteOnRemoval = other.VDeleteOnRemoval;
    VIsTransStopped = other.VIsTransStopped;
    VLastUpdateTime = other.VLastUpdateTime;
    VStartedAtNs = other.VStartedAtNs;
    VOwner = other.VOwner;
    VArrivalTime = other.VArrivalTime;
    return *this;
}

CStartedTransaction::~CStartedTransaction() = default;

// The left side's version picks the handle and the other side's version is not checked, so both
// must be of the same version. With a version other than 2 or 4, == and >= are both false, which
// makes the derived < true.
bool CStartedTransaction::operator==(const CStartedTransaction& other) const {
    if (VArmVersion == 2) return VStartHandle == other.VStartHandle;
    if (VArmVersion == 4) return VArm4StartHandle == other.VArm4StartHandle;
    return false;
}

bool CStartedTransaction::operator>=(const CStartedTransaction& other) const {
    if (VArmVersion == 2) return VStartHandle >= other.VStartHandle;
    if (VArmVersion == 4) return VArm4StartHandle >= other.VArm4StartHandle;
    return false;
}

// The cast is unchecked: a tree searched with this class must hold nothing but CStartedTransaction
// nodes.
bool CStartedTransaction::equals(TreeNode& other, int) {
    return *this == static_cast<CStartedTransaction&>(other);
}

bool CStartedTransaction::greater(TreeNode& other, int) {
    return *this > static_cast<CStartedTransaction&>(other);
}

// Walks the numeric slots named in VMetricMask and hands each value to its metric object, as a
// final value when stop is set. The string is handled apart at the end, because it has no metric
// object and simply replaces the previous text.
void CStartedTransaction::ApplyRawValues(const CRawTransaction& raw, bool stop) {
    for (int slot = 0; slot < kValueSlots; ++slot) {
        if (!(VMetricMask & SlotBit(slot))) continue;
        if (!VMetrics[slot]) {
            // Counters are created only at the start.
            if (!IsCounter(VMetricTypes[slot]))
                AddMetric(raw, VMetricTypes[slot], slot);
            // AddMetric has already been given this record, so the value must not be applied a
            // second time.
            continue;
        }
        arm_user_metric1_u value;
        // Metric fields lie 8 bytes apart, so slot 2 is read at kUserDataMetrics + 16. Copying
        // into a local union avoids any alignment demand on the byte buffer.
        std::memcpy(&value, raw.get_VUserData() + kUserDataMetrics + 8 * slot, sizeof value);
        if (stop)
            VMetrics[slot]->Stop(value);
        else
            VMetrics[slot]->Update(value);
    }
    if (VMetricMask & SlotBit(kStringSlot)) SetString32(raw.get_UserData1().string32, kStringSize);
}

int32_t CStartedTransaction::Update(const CRawTransaction& update) {
    VLastUpdateTime = update.get_VTimestamp();
    // A format 2 buffer is not read as metric slots; it moves the last update time and nothing
    // else.
    if (update.get_VUserDataSize() != 0 && update.get_UserData1().format != 2) ApplyRawValues(update, false);
    return 0;
}

int32_t CStartedTransaction::Stop(const CRawTransaction& stop) {
    VLastUpdateTime = stop.get_VTimestamp();
    // Both ends on the monotonic clock: the duration is theirs, whatever
    // the wall clock did in between.
    // A stop before its start lasted nothing.
    const int64_t stoppedAt = stop.get_VMonotonicNs();
    // With a start at 5,000,000,000 ns and a stop at 5,250,000,000 ns, the stop time becomes
    // VStartTime plus 250 ms. If either reading is 0, the wall clock time set above stands.
    if (VStartedAtNs > 0 && stoppedAt > 0)
        VLastUpdateTime = armtime::Later(VStartTime, stoppedAt > VStartedAtNs ? stoppedAt - VStartedAtNs : 0);
    VStatus = stop.get_VStatus();
    if (stop.get_VUserDataSize() != 0) ApplyRawValues(stop, true);
    return 0;
}

// Stores the stop time as given, without the monotonic correction of the ARM 2.0 stop, and does
// not read the values passed in.
int32_t CStartedTransaction::Stop(arm_tran_status_e status, const CzelTimestamp& stopTime,
                                  TArm4SubbufferMetricValues) {
    VStatus = status;
    VLastUpdateTime = stopTime;
    return 0;
}

// Each entry has to pass three checks before it is used: marked valid, slot in the mask, format
// equal to the slot's type. A failing entry is logged and skipped, and the ones after it are still
// applied.
void CStartedTransaction::Update(const TArm4SubbufferMetricValues* values, bool fromStart) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s ENTER", kUpdateValues);
    if (values) {
        // The count comes from a client: never more entries than the record has.
        int32_t count = values->count;
        if (count < 0) count = 0;
        if (count > kSlots) count = kSlots;
        for (int i = 0; i < count; ++i) {
            const TArm4MetricValue& entry = values->entries[i];
            const int s = entry.slot;
            const int f = entry.format;
            if (!entry.valid) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "%s Input metric at index[%d] is marked not valid, skip it", kUpdateValues, i);
                continue;
            }
            // The binding to the class sets a mask bit for each slot the class defines; a value
            // for another slot is dropped.
            if (!(VMetricMask & SlotBit(s)) || s >= kSlots) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "%s Transaction does not support metric at slot[%d], skip it", kUpdateValues, s);
                continue;
            }
            // Slot 6 holds only the string: a numeric value there has no object to go to.
            if (VMetricTypes[s] != f || (s == kStringSlot && f != ARM_String32)) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                                "%s Input ARM 4 metric format[%d] does not match Metric type[%d] for this "
                                "slot[%d], skip it",
                                kUpdateValues, f, VMetricTypes[s], s);
                continue;
            }
            if (f == ARM_String32) {
                // The text sits in the buffer's shared string32 field, not in the entry, and may
                // lack a closing NUL, so its length is bounded before it is logged.
                const size_t n = strnlen(values->string32, sizeof values->string32);
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "Setting a STRING32 [%.*s]",
                                static_cast<int>(n), values->string32);
                SetString32(values->string32, sizeof values->string32);
                continue;
            }
            if (!VMetrics[s]) {
                // Only the call that also binds the class passes fromStart as true; in a plain
                // update a counter without an object is refused.
                if (!fromStart && IsCounter(VMetricTypes[s])) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "ERROR: Can't create a Metric for format[%d] during an update.", f);
                } else {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "Calling AddMetric for slot[%d] format[%d]",
                                    s, f);
                    AddMetric(static_cast<unsigned char>(f), s, entry.value);
                }
                // Creating the metric consumed the value, so Update must not see it again.
                continue;
            }
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "Telling the MetricValue to Update itself for slot[%d] format[%d]", s, f);
            VMetrics[s]->Update(static_cast<const void*>(entry.value));
        }
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s EXIT", kUpdateValues);
}

void CStartedTransaction::set_VCorrelator(const CArmCorrelator* correlator) {
    VCorrelator.Assign(correlator);
}

void CStartedTransaction::set_VParentCorrelator(const CArmCorrelator* correlator) {
    VParentCorrelator.Assign(correlator);
}

void CStartedTransaction::setArrivalTime(CzelTimestamp time) {
    VArrivalTime = time;
}

void CStartedTransaction::dump(int indent, bool enterExit) {
    const std::string prefix = IndentText(indent);
    const char* const name = "CStartedTransaction::dump()";
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", prefix.c_str(), name);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  TransClassID [%d]", prefix.c_str(), VTransClassID);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  IsTransStopped? [%d]", prefix.c_str(),
                    VIsTransStopped ? 1 : 0);
    time_t seconds = static_cast<time_t>(VLastUpdateTime.GetSeconds());
    struct tm local {};
    localtime_r(&seconds, &local);
    char line[256];
    std::snprintf(line, sizeof line, "%s  LastUpdateTime[%04d/%02d/%02d %02d:%02d:%02d:%09ld]", prefix.c_str(),
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(VLastUpdateTime.GetNanoseconds()));
    // The finished line goes through "%s" so that it is never taken as a format string itself.
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s", line);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", prefix.c_str(), name);
}

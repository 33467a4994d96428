// Binding of an ARM 4.0 transaction's metric slots to its class's metric
// definitions.
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CStartedTransaction.h"
#include "util/log/CzelLog.h"

// Must run before plain updates, which drop values for slots that are not bound. A null class is
// logged and leaves the earlier mask in force, and the values are still applied against it.
void CStartedTransaction::Update(const CArm4TransactionClass* transactionClass,
                                 const TArm4SubbufferMetricValues* values) {
    const char* const name = "CStartedTransaction::Update(CArm4TransactionClass*,TArm4SubbufferMetricValues*)";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s ENTER", name);
    if (!transactionClass) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: Received NULL for transaction class object.",
                        name);
    } else {
        // Rebuilt from zero, so a slot the class does not define is masked out even if its old
        // type and name remain.
        VMetricMask = 0;
        for (int slot = 0; slot < kSlots; ++slot) {
            const CArm4MetricMeta* meta = transactionClass->getMetricMeta(static_cast<char>(slot));
            if (!meta) continue;
            VMetricMask |= SlotBit(slot);
            VMetricTypes[slot] = static_cast<unsigned char>(meta->getFormat());
            VMetricNames[slot] = TArmName(meta->getName());
        }
    }
    // Passing true lets counters be created here.
    if (values) Update(values, true);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s EXIT", name);
}

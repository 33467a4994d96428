// Completed-transaction records and correlators for the event tests, and
// a metric value that counts its live copies (the broadcaster's record
// copies must all be freed).
#ifndef EVENT_TEST_RECORDS_H
#define EVENT_TEST_RECORDS_H

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/TArmMessage.h"

// Both constructors raise the count and the destructor lowers it, so a test that notes Live()
// before an operation and finds the same number afterwards knows that no copy was left behind. The
// averaging and output overrides do nothing, as the tests only care how many values exist.
class CountedMetric : public CUserMetricData {
public:
    // The function-local static gives every file that includes this header the same counter
    // without a separate definition. It is atomic because the broadcaster's thread frees copies
    // while the test thread reads the count.
    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

    CountedMetric(unsigned long type, const arm_user_metric1_u& value) : CUserMetricData(type, value) { ++Live(); }
    CountedMetric(const CountedMetric& other) : CUserMetricData(other) { ++Live(); }
    ~CountedMetric() override { --Live(); }

    // Goes through the counting copy constructor, so a cloned value raises Live() like any other.
    CUserMetricData* Clone() const override { return new CountedMetric(*this); }
    void Average(const arm_user_metric1_u&) override {}
    double GetAggregatedValue() override { return 0; }
    long ToFile(std::ostream&) override { return 0; }
};

// Splits into whole seconds and nanoseconds: 1010 gives 1 second and 10 * 1000000 = 10000000
// nanoseconds.
inline CzelTimestamp Millis(uint64_t ms)
{
    return CzelTimestamp(static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000000u);
}

// An ARM 2.0 completed record of a class of the registry; the rest is set
// through the protected members.
class TestRecord : public CCompletedTransaction {
public:
    // The raw transaction is given the end time, not the start: startMs 1000 with responseMs 10
    // passes 1010 ms as its last argument.
    TestRecord(int32_t classID, uint64_t startMs, uint32_t responseMs, int32_t status)
        : CCompletedTransaction(CRawTransaction(ARM_COMPLETETRANSACTION, classID, 0, Millis(responseMs), status,
                                                Millis(startMs + responseMs)))
    {
    }

    void SetCurrent(const CArmCorrelator& c) { VCorrelator.reset(new CArmCorrelator(c)); }
    void SetParent(const CArmCorrelator& c) { VParentCorrelator.reset(new CArmCorrelator(c)); }
    void SetArmVersion(int32_t version) { VArmVersion = version; }
    void SetMetric(int slot, unsigned long type, arm_user_metric1_u value)
    {
        // The value and its bit in the mask are set together; a new value for the same slot frees
        // the old one.
        VMetrics[slot].reset(new CountedMetric(type, value));
        VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(slot));
    }
    // A slot filled through AddMetric takes part in the packets.
    void MarkMetric(int slot) { VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(slot)); }
    void SetString32(const char* text)
    {
        // Zeroing first removes the tail of a longer earlier text. A text that fills the array is
        // stored without a terminating zero.
        std::memset(VString32, 0, sizeof(VString32));
        std::memcpy(VString32, text, strnlen(text, sizeof(VString32)));
        VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(kStringSlot));
    }
};

struct CorrelatorSpec {
    int32_t policy = 0, pattern = 0, cls = 0;
    unsigned char host = 0, origin = 0;
    uint32_t tid = 0;
    unsigned char iteration = 0;
    arm_unsigned64 sequence{0, 0};
    unsigned char flags = 0;
    std::string suffix;
};

inline CArmCorrelator MakeCorrelator(const CorrelatorSpec& s)
{
    // The suffix comes from the engine's configured one when the object is made.
    CEUInfo::setCorrelatorSuffix(s.suffix.data(), static_cast<int>(s.suffix.size()));
    CArmCorrelator c;
    // Cleared at once, or correlators made later would take this suffix too.
    CEUInfo::setCorrelatorSuffix(nullptr, 0);
    unsigned char host[16], origin[16];
    // One byte stands for a whole UUID: host 1 becomes sixteen bytes of 1.
    std::memset(host, s.host, 16);
    std::memset(origin, s.origin, 16);
    c.set_VHostUUID(CUUID(host));
    c.set_VOriginHostUUID(CUUID(origin));
    c.set_VPolicyID(s.policy);
    c.set_VPatternID(s.pattern);
    c.set_VTransactionClassID(s.cls);
    c.set_VThreadID(static_cast<unsigned long>(s.tid));
    c.SetInstanceSequenceValue(s.iteration);
    c.set_VInstanceSequenceValue(s.sequence);
    c.set_VFlags(s.flags);
    return c;
}

inline std::vector<unsigned char> Container(const CArmCorrelator& c)
{
    arm_app_correlator_t container;
    c.GetTArmCorrelator(container);
    const auto* b = reinterpret_cast<const unsigned char*>(&container);
    // Takes the whole structure, so the size is the same for every correlator.
    return std::vector<unsigned char>(b, b + sizeof(container));
}

// Bytes in host order, as the packets carry them.
struct HostBytes {
    std::vector<unsigned char> v;
    HostBytes& u32(uint32_t x)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(&x);
        v.insert(v.end(), b, b + 4);
        return *this;
    }
    HostBytes& raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        v.insert(v.end(), b, b + n);
        return *this;
    }
};

#endif

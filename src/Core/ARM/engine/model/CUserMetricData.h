// Base of the objects that hold one user metric of a transaction instance:
// the instance updates it, the aggregation clones it and folds later
// instances into the clone.
#ifndef CUSER_METRIC_DATA_H
#define CUSER_METRIC_DATA_H

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "arm.h"

class CUserMetricData {
public:
    CUserMetricData() = default;
    CUserMetricData(unsigned long type, const arm_user_metric1_u& value);
    virtual ~CUserMetricData() = default;

    virtual void Update(const arm_user_metric1_u& value);
    // A value given as raw ARM 4.0 bytes; the base ignores it.
    virtual void Update(const void* value);
    virtual void Stop(const arm_user_metric1_u& value);
    virtual void ResetValue();
    virtual CUserMetricData* Clone() const = 0;
    virtual void Average(const arm_user_metric1_u& value) = 0;
    virtual double GetAggregatedValue() = 0;
    virtual long ToFile(std::ostream& out) = 0;

    // The whole state as bytes of this machine, and back: an aggregate's
    // value goes on counting after a restart. LoadState is false for bytes
    // of another type or length, and then changes nothing.
    std::string SaveState() const;
    bool LoadState(const std::string& bytes);

    bool HasData() const { return VCount != 0; }
    // The instance's value in its type's own form, as a listener reads it:
    // the base value for counters (their increase), IDs and strings.
    virtual arm_user_metric1_u GetTypedValue() const { return VValue; }

    uint32_t GetCount() const { return VCount; }
    uint32_t GetType() const { return VType; }
    const arm_user_metric1_u& GetValue() const { return VValue; }

protected:
    // What a class adds to the base's state, in order.
    virtual void SaveMore(std::string&) const {}
    virtual bool LoadMore(const std::string&, size_t& at) { (void)at; return true; }
    template <typename T>
    static void Put(std::string& out, const T& v)
    {
        static_assert(std::is_trivially_copyable<T>::value, "bytes of a plain value");
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    static bool Get(const std::string& in, size_t& at, T& v)
    {
        static_assert(std::is_trivially_copyable<T>::value, "bytes of a plain value");
        if (in.size() < at + sizeof v) return false;
        std::memcpy(&v, in.data() + at, sizeof v);
        at += sizeof v;
        return true;
    }

    CUserMetricData(const CUserMetricData&) = default;
    CUserMetricData& operator=(const CUserMetricData&) = default;

    uint32_t VCount = 0;
    uint32_t VType = 0;
    arm_user_metric1_u VValue{};
};

#endif

// The six metric value classes: counters, counters with divisor, gauges,
// gauges with divisor, numeric IDs and 8-character strings.
//
// After every update the base value holds the instance's result (an
// integer delta for counters, a double for gauges and quotients); Average
// reads a value in that form.
#ifndef CARM_METRIC_VALUES_H
#define CARM_METRIC_VALUES_H

#include "engine/model/CUserMetricData.h"
#include "util/misc/CzelInt64.h"
#include "util/misc/CzelUnsigned64.h"

// An ARM 4.0 8-byte value of the given format as the ARM 2.0 union: the
// 32-bit formats in the first word, the 64-bit ones high word first, the
// quotients as their two words (value, divisor).
arm_user_metric1_u ArmMetricFromArm4(const void* value, unsigned char format);

// Counter without a divisor. The start and current values stay in the raw union form, while the
// total and the overflow count are 64-bit objects, so a long run of 32-bit readings has room
// beyond one word.
class CArmCounter : public CUserMetricData {
public:
    CArmCounter() = default;
    CArmCounter(unsigned long type, const arm_user_metric1_u& value);
    // The defaulted copies take the running state along as well, so a copied counter goes on from
    // the same start value, total and overflow count.
    CArmCounter(const CArmCounter&) = default;
    CArmCounter& operator=(const CArmCounter&) = default;

    void Update(const arm_user_metric1_u& value) override;
    // Every object pointer converts to const void*, so Update(&v) compiles and lands here, while
    // Update(v) takes the union overload. Pass a union by value, and only the raw ARM 4.0 bytes by
    // address.
    void Update(const void* value) override;
    void Stop(const arm_user_metric1_u& value) override;
    void ResetValue() override;
    CUserMetricData* Clone() const override;
    void Average(const arm_user_metric1_u& value) override;
    double GetAggregatedValue() override;
    long ToFile(std::ostream& out) override;

    // The reference points into this object: it shows later changes to the total and ends with the
    // counter. Copy it to keep a reading.
    const CzelUnsigned64& GetTotal() const { return VTotal; }
    const CzelUnsigned64& GetOverflowCount() const { return VOverflowCount; }

protected:
    void SaveMore(std::string& out) const override;
    bool LoadMore(const std::string& in, size_t& at) override;

private:
    arm_user_metric1_u VCurrentValue{};
    arm_user_metric1_u VStartValue{};
    // These two have no initializer and rely on the default constructor of CzelUnsigned64, unlike
    // the unions above, which are zeroed here.
    CzelUnsigned64 VOverflowCount;
    CzelUnsigned64 VTotal;
};

// Counter that arrives as a value and a divisor. It takes no type argument, unlike CArmCounter,
// and works on the quotient as a double, so a reading of 7 over 2 can stand as 3.5.
class CArmCntrDivr32 : public CUserMetricData {
public:
    CArmCntrDivr32() = default;
    // Explicit, because a one-argument constructor would otherwise let a bare union turn into a
    // metric object unnoticed.
    explicit CArmCntrDivr32(const arm_user_metric1_u& value);
    CArmCntrDivr32(const CArmCntrDivr32&) = default;
    CArmCntrDivr32& operator=(const CArmCntrDivr32&) = default;

    void Update(const arm_user_metric1_u& value) override;
    void Update(const void* value) override;
    void Stop(const arm_user_metric1_u& value) override;
    void ResetValue() override;
    CUserMetricData* Clone() const override;
    // Expects the result form, not the two words: a quotient of 10 over 4 comes in as the double
    // 2.5.
    void Average(const arm_user_metric1_u& value) override;
    double GetAggregatedValue() override;
    long ToFile(std::ostream& out) override;

    // The increase of the quotient over the last divisor: (count, divisor).
    arm_user_metric1_u GetTypedValue() const override;
    // Reads the stored double and works on a const object; GetAggregatedValue is virtual and not
    // const, so it needs a modifiable one.
    double GetAggregate() const { return VAggregate; }

protected:
    void SaveMore(std::string& out) const override;
    bool LoadMore(const std::string& in, size_t& at) override;

private:
    arm_user_metric1_u VLastValue{};
    arm_user_metric1_u VStartValue{};
    double VAggregate = 0.0;
};

// Gauge without a divisor. The last value and the aggregate are separate fields because
// GetTypedValue answers with the former, while the base value holds a double result.
class CArmGauge : public CUserMetricData {
public:
    CArmGauge() = default;
    CArmGauge(unsigned long type, const arm_user_metric1_u& value);
    CArmGauge(const CArmGauge&) = default;
    CArmGauge& operator=(const CArmGauge&) = default;

    void Update(const arm_user_metric1_u& value) override;
    void Update(const void* value) override;
    void Stop(const arm_user_metric1_u& value) override;
    void ResetValue() override;
    CUserMetricData* Clone() const override;
    void Average(const arm_user_metric1_u& value) override;
    double GetAggregatedValue() override;
    long ToFile(std::ostream& out) override;

    // The last value given, not the mean.
    arm_user_metric1_u GetTypedValue() const override;
    double GetAggregate() const { return VAggregate; }

protected:
    void SaveMore(std::string& out) const override;
    // The position is passed by reference, so the caller's read position can move on with what is
    // read here; the bool lets a bad record be reported.
    bool LoadMore(const std::string& in, size_t& at) override;

private:
    arm_user_metric1_u VLastValue{};
    CzelInt64 VSum;
    CzelUnsigned64 VSumLow;
    // Starts at 0 in a new gauge, so a mean may be formed only once an update has been counted.
    uint32_t VUpdateCount = 0;
    double VAggregate = 0.0;
};

// Gauge with a divisor. It keeps an update count beside the aggregate, which CArmCntrDivr32 lacks,
// since its typed value is a mean and not an increase.
class CArmGaugeDivr32 : public CUserMetricData {
public:
    CArmGaugeDivr32() = default;
    explicit CArmGaugeDivr32(const arm_user_metric1_u& value);
    CArmGaugeDivr32(const CArmGaugeDivr32&) = default;
    CArmGaugeDivr32& operator=(const CArmGaugeDivr32&) = default;

    void Update(const arm_user_metric1_u& value) override;
    void Update(const void* value) override;
    void Stop(const arm_user_metric1_u& value) override;
    void ResetValue() override;
    CUserMetricData* Clone() const override;
    void Average(const arm_user_metric1_u& value) override;
    double GetAggregatedValue() override;
    long ToFile(std::ostream& out) override;

    // The mean quotient over the last divisor: (gauge, divisor).
    arm_user_metric1_u GetTypedValue() const override;
    double GetAggregate() const { return VAggregate; }

protected:
    void SaveMore(std::string& out) const override;
    bool LoadMore(const std::string& in, size_t& at) override;

private:
    arm_user_metric1_u VLastValue{};
    double VAggregate = 0.0;
    uint32_t VUpdateCount = 0;
};

// An ID has no sum or mean, so Average does nothing and the aggregated value is 0.0 whatever the
// ID is.
class CArmNumericID : public CUserMetricData {
public:
    CArmNumericID() = default;
    CArmNumericID(unsigned long type, const arm_user_metric1_u& value);
    CArmNumericID(const CArmNumericID&) = default;
    CArmNumericID& operator=(const CArmNumericID&) = default;

    using CUserMetricData::Update;
    void Update(const void* value) override;
    CUserMetricData* Clone() const override;
    void Average(const arm_user_metric1_u&) override {}
    double GetAggregatedValue() override { return 0.0; }
    long ToFile(std::ostream& out) override;
};

// Text has nothing to add up, so it is treated like an ID for averages. It overrides no Update and
// therefore needs no using line: both overloads of the base stay visible.
class CArmString : public CUserMetricData {
public:
    CArmString() = default;
    CArmString(unsigned long type, const arm_user_metric1_u& value);
    CArmString(const CArmString&) = default;
    CArmString& operator=(const CArmString&) = default;

    CUserMetricData* Clone() const override;
    void Average(const arm_user_metric1_u&) override {}
    double GetAggregatedValue() override { return 0.0; }
    long ToFile(std::ostream& out) override;
};

#endif

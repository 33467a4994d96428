/*
 * Turns raw ARM readings into metric results and averages those results over many samples. Update
 * takes a reading: counters keep the increase since their start value, gauges the mean of their
 * readings, and the divisor kinds do the same with quotients. Average takes a finished result
 * instead, adds it to a sum and raises VCount, and GetAggregatedValue divides the two. The layout
 * of VValue depends on the type: 64-bit integers lie in two words, high half first, while gauges
 * and divisor kinds store the bytes of a double. SaveMore and LoadMore carry the running state and
 * must agree in field order.
 */
#include "engine/model/CArmMetricValues.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>

#include "engine/model/BigEndian.h"
#include "util/debug/VaktErrors.h"

namespace {

// words[0] is the high half on every host, so words {1, 2} mean 4294967298. The cast must come
// before the shift, which would otherwise exceed a 32-bit operand.
uint64_t Words64(const arm_user_metric1_u& v) {
    return (uint64_t(v.words[0]) << 32) | v.words[1];
}

void SetWords64(arm_user_metric1_u& v, uint64_t x) {
    v.words[0] = static_cast<uint32_t>(x >> 32);
    v.words[1] = static_cast<uint32_t>(x);
}

// The double is kept in native byte order across the whole union, so a value written by SetDouble
// has to be read here and not through Words64. Copying the bytes avoids type punning.
double AsDouble(const arm_user_metric1_u& v) {
    double d;
    std::memcpy(&d, v.bytes, sizeof d);
    return d;
}

void SetDouble(arm_user_metric1_u& v, double d) { std::memcpy(v.bytes, &d, sizeof d); }

// An ARM 4.0 value: a 32-bit word, or a 64-bit integer in host order.
arm_user_metric1_u FromArm4(const void* p, bool wide) {
    // memcpy lets the source be unaligned. A narrow value lands in words[0] and leaves words[1] at
    // 0; a wide one is split by SetWords64, so the stored order does not depend on the host.
    arm_user_metric1_u v{};
    if (wide) {
        uint64_t x;
        std::memcpy(&x, p, sizeof x);
        SetWords64(v, x);
    } else {
        std::memcpy(&v.words[0], p, sizeof v.words[0]);
    }
    return v;
}

// Both 32-bit words as they are: value then divisor.
arm_user_metric1_u PairFromArm4(const void* p) {
    arm_user_metric1_u v{};
    std::memcpy(v.words, p, sizeof v.words);
    return v;
}

// Integer part toward zero, then the fraction in units of 1e-8. NaN writes
// (0, 0) and values beyond 32 bits saturate, so a zero divisor never turns
// into an undefined conversion.
void ToFixedPoint(double d, int32_t& whole, int32_t& fraction) {
    // Both parts carry the sign: -2.5 gives (-2, -50000000).
    whole = 0;
    fraction = 0;
    if (std::isnan(d)) return;
    double ip = std::trunc(d);
    // The range is tested on the double, because converting a value outside the range to int32_t
    // is undefined.
    if (ip >= 2147483647.0) {
        whole = INT32_MAX;
    } else if (ip <= -2147483648.0) {
        whole = INT32_MIN;
    } else {
        whole = static_cast<int32_t>(ip);
    }
    // An infinity keeps fraction 0, since subtracting it from itself gives NaN. For finite input
    // the difference is below 1 in size, so the product fits 32 bits.
    if (std::isfinite(d)) fraction = static_cast<int32_t>((d - ip) * 100000000.0);
}

long WriteFixedPoint(std::ostream& out, double d) {
    int32_t whole, fraction;
    ToFixedPoint(d, whole, fraction);
    be::Write32(out, static_cast<uint32_t>(whole));
    be::Write32(out, static_cast<uint32_t>(fraction));
    return out.good() ? 0 : ZEL_STREAM_WRITE_FAILED;
}

long WriteWords(std::ostream& out, uint32_t high, uint32_t low) {
    be::Write32(out, high);
    be::Write32(out, low);
    return out.good() ? 0 : ZEL_STREAM_WRITE_FAILED;
}

// A quotient as a (value, divisor) pair over the last divisor, rounded; the
// last pair as it came when its divisor is 0 or the quotient not finite.
arm_user_metric1_u OverLastDivisor(double quotient, const arm_user_metric1_u& last, bool gauge) {
    const uint32_t divisor = last.words[1];
    // This test also catches a NaN or an infinity before it could reach the integer conversions
    // below.
    if (divisor == 0 || !std::isfinite(quotient)) return last;
    // A quotient of 2.5 over a last pair of (30, 4) scales to 10 and returns (10, 4), so the
    // result need not equal any pair that was read.
    const double scaled = std::round(quotient * divisor);
    arm_user_metric1_u out{};
    if (gauge) {
        // A gauge is signed and is clamped to the 32-bit range, where wrapping would turn a large
        // reading into an unrelated one.
        const double v = scaled > INT32_MAX ? INT32_MAX : (scaled < INT32_MIN ? INT32_MIN : scaled);
        out.words[0] = static_cast<uint32_t>(static_cast<int32_t>(v));
    } else {
        // A count wraps like a 32-bit counter's increase.
        const double v = scaled > 9.0e18 ? 9.0e18 : (scaled < -9.0e18 ? -9.0e18 : scaled);
        // The clamp keeps the value inside int64_t, and the unsigned casts then reduce it modulo
        // 2^32: 4294967301 becomes 5 and -3 becomes 4294967293.
        out.words[0] = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    out.words[1] = divisor;
    return out;
}

// A count of 0 follows floating-point rules: a zero sum gives NaN and any other finite sum an
// infinity.
double PerSample(double sum, uint32_t count) {
    return sum / static_cast<double>(static_cast<int32_t>(count));
}

}  // namespace

// The format decides how many bytes are read, so value must point to 8 bytes for the five listed
// formats and to 4 for the rest. Null gives an all-zero value.
arm_user_metric1_u ArmMetricFromArm4(const void* value, unsigned char format) {
    if (!value) return arm_user_metric1_u{};
    switch (format) {
    case ARM_Counter64:
    case ARM_Gauge64:
    case ARM_NumericID64:
        return FromArm4(value, true);
    case ARM_CntrDivr32:
    case ARM_GaugeDivr32:
        return PairFromArm4(value);
    default:
        return FromArm4(value, false);
    }
}

// ---- CArmCounter ------------------------------------------------------

CArmCounter::CArmCounter(unsigned long type, const arm_user_metric1_u& value)
    : CUserMetricData(type, value), VCurrentValue(value), VStartValue(value) {
    // The first reading is only the baseline, so the increase starts at zero and not at the value
    // handed to the base class.
    std::memset(&VValue, 0, sizeof VValue);
}

// The increase is measured from VStartValue and not from the previous reading, so repeated updates
// replace the result instead of adding up. Unsigned subtraction carries it across a counter wrap:
// start 4294967290 and reading 4 give 10.
void CArmCounter::Update(const arm_user_metric1_u& value) {
    VCurrentValue = value;
    if (VType == ARM_Counter64) {
        uint64_t diff = Words64(VCurrentValue) - Words64(VStartValue);
        SetWords64(VValue, diff);
        // CzelUnsigned64 takes the low word first, the reverse of the order in words[].
        VTotal = CzelUnsigned64(static_cast<uint32_t>(diff), static_cast<uint32_t>(diff >> 32));
    } else {
        uint32_t diff = VCurrentValue.words[0] - VStartValue.words[0];
        VValue.words[0] = diff;
        VTotal = CzelUnsigned64(diff, VTotal.GetHigh());
    }
}

void CArmCounter::Update(const void* value) {
    if (value) Update(FromArm4(value, VType == ARM_Counter64));
}

void CArmCounter::Stop(const arm_user_metric1_u& value) { Update(value); }

// Clears the sums for a new round of Average; VStartValue is not touched here, so a later Update
// still measures from the same baseline.
void CArmCounter::ResetValue() {
    VTotal = 0;
    VOverflowCount = 0;
    CUserMetricData::ResetValue();
}

// The copy is allocated with new and belongs to the caller, as with the other Clone methods.
CUserMetricData* CArmCounter::Clone() const { return new CArmCounter(*this); }

void CArmCounter::Average(const arm_user_metric1_u& value) {
    if (VType == ARM_Counter64) {
        CzelUnsigned64 added(value.words[1], value.words[0]);
        VTotal = VTotal + added;
        // A sum smaller than what was added has wrapped: 2^64 - 1 plus 2 leaves 1, so one overflow
        // is recorded.
        if (VTotal < added) VOverflowCount = VOverflowCount + 1u;
    } else {
        VTotal = VTotal + static_cast<unsigned long>(value.words[0]);
    }
    ++VCount;
}

double CArmCounter::GetAggregatedValue() {
    // Each recorded overflow stands for 2^64, the constant here, and is added back in floating
    // point before the division.
    if (VType == ARM_Counter64)
        return PerSample(VOverflowCount.GetDouble() * 18446744073709551616.0 + VTotal.GetDouble(),
                         VCount);
    return PerSample(VTotal.GetDouble(), VCount);
}

long CArmCounter::ToFile(std::ostream& out) {
    // The narrow case writes a zero high word, so both widths take eight bytes in the stream.
    if (VType == ARM_Counter64)
        WriteWords(out, VValue.words[0], VValue.words[1]);
    else
        WriteWords(out, 0, VValue.words[0]);
    return 0;
}

// ---- CArmCntrDivr32 ---------------------------------------------------

CArmCntrDivr32::CArmCntrDivr32(const arm_user_metric1_u& value)
    : CUserMetricData(ARM_CntrDivr32, value), VLastValue(value), VStartValue(value) {}

// The result is the change of the quotient: start (10, 2) and reading (30, 3) give 10 - 5 = 5. If
// either divisor is 0 the previous result stands, though the reading is still stored as the last
// one.
void CArmCntrDivr32::Update(const arm_user_metric1_u& value) {
    VLastValue = value;
    const uint32_t startDivisor = VStartValue.words[1];
    const uint32_t divisor = value.words[1];
    if (startDivisor != 0 && divisor != 0) {
        VAggregate = static_cast<double>(value.words[0]) / divisor -
                     static_cast<double>(VStartValue.words[0]) / startDivisor;
    }
    SetDouble(VValue, VAggregate);
}

void CArmCntrDivr32::Update(const void* value) {
    if (value) Update(PairFromArm4(value));
}

void CArmCntrDivr32::Stop(const arm_user_metric1_u& value) { Update(value); }

void CArmCntrDivr32::ResetValue() {
    VAggregate = 0.0;
    CUserMetricData::ResetValue();
}

CUserMetricData* CArmCntrDivr32::Clone() const { return new CArmCntrDivr32(*this); }

// The value must hold the bytes of a double, as Update leaves them in VValue, and not a raw
// (value, divisor) pair.
void CArmCntrDivr32::Average(const arm_user_metric1_u& value) {
    VAggregate += AsDouble(value);
    ++VCount;
}

// Restates the increase over the latest divisor: an increase of 5 after a reading of (30, 3) comes
// back as (15, 3).
arm_user_metric1_u CArmCntrDivr32::GetTypedValue() const {
    return OverLastDivisor(VAggregate, VLastValue, false);
}

double CArmCntrDivr32::GetAggregatedValue() { return PerSample(VAggregate, VCount); }

long CArmCntrDivr32::ToFile(std::ostream& out) { return WriteFixedPoint(out, VAggregate); }

// ---- CArmGauge --------------------------------------------------------

CArmGauge::CArmGauge(unsigned long type, const arm_user_metric1_u& value)
    : CUserMetricData(type, value) {
    // The first reading counts as an update, so a gauge that is never updated again reports that
    // reading as its mean.
    Update(value);
}

void CArmGauge::Update(const arm_user_metric1_u& value) {
    VLastValue = value;
    ++VUpdateCount;
    double mean;
    if (VType == ARM_Gauge64) {
        // (VSum, VSumLow) is a signed 128-bit sum in two's complement.
        const uint64_t add = Words64(value);
        const int64_t signedAdd = static_cast<int64_t>(add);
        const uint64_t oldLow = (uint64_t(VSumLow.GetHigh()) << 32) | VSumLow.GetLow();
        // The low half adds modulo 2^64 and the two tests below carry into the high half. Adding
        // -7 to 5 leaves a larger low half, which means a borrow, so the high half drops to -1 and
        // the pair reads -2.
        const uint64_t newLow = oldLow + add;
        VSumLow = CzelUnsigned64(static_cast<uint32_t>(newLow), static_cast<uint32_t>(newLow >> 32));
        if (signedAdd < 0 && newLow > oldLow) VSum = VSum + -1L;
        if (signedAdd > 0 && newLow < oldLow) VSum = VSum + 1L;

        uint64_t hi = (uint64_t(static_cast<uint32_t>(VSum.GetHigh())) << 32) | VSum.GetLow();
        uint64_t lo = newLow;
        const bool negative = VSum.GetHigh() < 0;
        // The magnitude is taken before converting to double. Converted directly, -2 would be
        // -2^64 plus 2^64 - 2, which rounds to 0. The + 1 of the negation carries into the high
        // half only when the low half becomes 0.
        if (negative) {
            hi = ~hi;
            lo = ~lo + 1;
            if (lo == 0) ++hi;
        }
        mean = (static_cast<double>(hi) * 18446744073709551616.0 + static_cast<double>(lo)) /
               VUpdateCount;
        if (negative) mean = -mean;
    } else {
        // The cast through int32_t makes the reading signed, so 0xFFFFFFFF lowers the sum by 1.
        VSum = VSum + static_cast<long>(static_cast<int32_t>(value.words[0]));
        mean = VSum.GetDouble() / VUpdateCount;
    }
    VAggregate = mean;
    SetDouble(VValue, VAggregate);
}

void CArmGauge::Update(const void* value) {
    if (value) Update(FromArm4(value, VType == ARM_Gauge64));
}

void CArmGauge::Stop(const arm_user_metric1_u& value) { Update(value); }

void CArmGauge::ResetValue() {
    VSum = 0;
    VSumLow = 0;
    VAggregate = 0.0;
    CUserMetricData::ResetValue();
}

CUserMetricData* CArmGauge::Clone() const { return new CArmGauge(*this); }

// Adds to the same VAggregate that Update overwrites with a mean, so an object used for averaging
// should not also take readings.
void CArmGauge::Average(const arm_user_metric1_u& value) {
    VAggregate += AsDouble(value);
    ++VCount;
}

// Gives the latest raw reading and not the mean, which is what ToFile writes.
arm_user_metric1_u CArmGauge::GetTypedValue() const { return VLastValue; }

double CArmGauge::GetAggregatedValue() { return PerSample(VAggregate, VCount); }

long CArmGauge::ToFile(std::ostream& out) { return WriteFixedPoint(out, VAggregate); }

// ---- CArmGaugeDivr32 --------------------------------------------------

CArmGaugeDivr32::CArmGaugeDivr32(const arm_user_metric1_u& value)
    : CUserMetricData(ARM_GaugeDivr32, value) {
    Update(value);
}

void CArmGaugeDivr32::Update(const arm_user_metric1_u& value) {
    VLastValue = value;
    // A zero divisor follows IEEE arithmetic; ToFile copes with the result.
    const double quotient = static_cast<double>(static_cast<int32_t>(value.words[0])) /
                            static_cast<double>(value.words[1]);
    // Extends the mean without keeping a sum: a mean of 4 over 2 readings and a new quotient of 10
    // give (4 * 2 + 10) / 3 = 6. The count must rise only afterwards, since the formula uses the
    // number of earlier readings.
    VAggregate = (VAggregate * VUpdateCount + quotient) / (VUpdateCount + 1.0);
    ++VUpdateCount;
    SetDouble(VValue, VAggregate);
}

void CArmGaugeDivr32::Update(const void* value) {
    if (value) Update(PairFromArm4(value));
}

void CArmGaugeDivr32::Stop(const arm_user_metric1_u& value) { Update(value); }

void CArmGaugeDivr32::ResetValue() {
    VAggregate = 0.0;
    CUserMetricData::ResetValue();
}

CUserMetricData* CArmGaugeDivr32::Clone() const { return new CArmGaugeDivr32(*this); }

void CArmGaugeDivr32::Average(const arm_user_metric1_u& value) {
    ++VCount;
    VAggregate += AsDouble(value);
}

// Once a zero divisor has made the mean infinite or NaN, the last pair is returned unchanged.
arm_user_metric1_u CArmGaugeDivr32::GetTypedValue() const {
    return OverLastDivisor(VAggregate, VLastValue, true);
}

double CArmGaugeDivr32::GetAggregatedValue() { return PerSample(VAggregate, VCount); }

long CArmGaugeDivr32::ToFile(std::ostream& out) { return WriteFixedPoint(out, VAggregate); }

// ---- CArmNumericID ----------------------------------------------------

CArmNumericID::CArmNumericID(unsigned long type, const arm_user_metric1_u& value)
    : CUserMetricData(type, value) {}

// An identifier is not a quantity, so a new one simply replaces the old; null keeps it.
void CArmNumericID::Update(const void* value) {
    if (value) VValue = FromArm4(value, VType == ARM_NumericID64);
}

CUserMetricData* CArmNumericID::Clone() const { return new CArmNumericID(*this); }

long CArmNumericID::ToFile(std::ostream& out) {
    if (VType == ARM_NumericID64) return WriteWords(out, VValue.words[0], VValue.words[1]);
    return WriteWords(out, 0, VValue.words[0]);
}

// ---- CArmString -------------------------------------------------------

CArmString::CArmString(unsigned long type, const arm_user_metric1_u& value)
    : CUserMetricData(type, value) {}

CUserMetricData* CArmString::Clone() const { return new CArmString(*this); }

long CArmString::ToFile(std::ostream& out) {
    // The bytes go out in their stored order, without the word conversion used for numbers.
    be::WriteBytes(out, VValue.bytes, sizeof VValue.bytes);
    return out.good() ? 0 : ZEL_STREAM_WRITE_FAILED;
}

// ---- saved state ------------------------------------------------------

void CArmCounter::SaveMore(std::string& out) const {
    // The fields carry no tags, so their order is the format: a change here needs the same change
    // in LoadMore.
    Put(out, VCurrentValue);
    Put(out, VStartValue);
    Put(out, VOverflowCount);
    Put(out, VTotal);
}

// Reading stops at the first field that fails, and those before it are already overwritten, so
// after false the object should not be used.
bool CArmCounter::LoadMore(const std::string& in, size_t& at) {
    return Get(in, at, VCurrentValue) && Get(in, at, VStartValue) && Get(in, at, VOverflowCount) &&
           Get(in, at, VTotal);
}

void CArmCntrDivr32::SaveMore(std::string& out) const {
    Put(out, VLastValue);
    Put(out, VStartValue);
    Put(out, VAggregate);
}

bool CArmCntrDivr32::LoadMore(const std::string& in, size_t& at) {
    return Get(in, at, VLastValue) && Get(in, at, VStartValue) && Get(in, at, VAggregate);
}

void CArmGauge::SaveMore(std::string& out) const {
    // Both halves of the sum and the update count are saved with the mean, because the next Update
    // computes from them and not from VAggregate.
    Put(out, VLastValue);
    Put(out, VSum);
    Put(out, VSumLow);
    Put(out, VUpdateCount);
    Put(out, VAggregate);
}

bool CArmGauge::LoadMore(const std::string& in, size_t& at) {
    return Get(in, at, VLastValue) && Get(in, at, VSum) && Get(in, at, VSumLow) && Get(in, at, VUpdateCount) &&
           Get(in, at, VAggregate);
}

void CArmGaugeDivr32::SaveMore(std::string& out) const {
    // Here the mean and its count are the whole running state, as no sum is kept; the mean comes
    // before the count, unlike in CArmGauge.
    Put(out, VLastValue);
    Put(out, VAggregate);
    Put(out, VUpdateCount);
}

bool CArmGaugeDivr32::LoadMore(const std::string& in, size_t& at) {
    return Get(in, at, VLastValue) && Get(in, at, VAggregate) && Get(in, at, VUpdateCount);
}

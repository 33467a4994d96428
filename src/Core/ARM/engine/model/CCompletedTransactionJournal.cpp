// The completed record in the engine's journal: every field the aggregation
// and the instance record read, big-endian. Metric objects come back from
// their type and value as a listener reads it (a gauge's last value, a
// counter's increase), not their running sums.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/model/BigEndian.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/model/CUserMetricData.h"

namespace {

constexpr uint8_t kJournalRecordVersion = 1;

// The record's bytes as they are.
struct TWholeOut {
    std::string& out;
    void byte(unsigned char b) { out.push_back(static_cast<char>(b)); }
    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    // Room for n bytes, written in place.
    char* room(size_t n)
    {
        out.resize(out.size() + n);
        return &out[out.size() - n];
    }
    void finish() {}
};

// The same bytes with each run of 1 to 255 zero bytes as a zero byte and
// the run's length. Fields go whole into a buffer on the stack (a record is
// a few hundred bytes of small fields, mostly zeros: its correlator images),
// which is packed 64 bytes at a time and appended once a record, or once a
// buffer of a long name.
class TPackedOut {
public:
    explicit TPackedOut(std::string& out) : VOut(out) {}
    void byte(unsigned char b)
    {
        if (VUsed == kRaw) Pack();
        VRaw[VUsed++] = b;
    }
    // Inline for the fields' fixed sizes and short names: no call a field.
    void bytes(const void* data, size_t n)
    {
        if (n > kRaw - VUsed) {
            Spill(static_cast<const unsigned char*>(data), n);
            return;
        }
        unsigned char* const to = VRaw + VUsed;
        const auto* from = static_cast<const unsigned char*>(data);
        VUsed += n;
        // Two copies that overlap cover a length between their size and twice it.
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // Room for n bytes (at most a buffer's), written in place: no copy.
    char* room(size_t n)
    {
        if (n > kRaw - VUsed) Pack();
        char* at = reinterpret_cast<char*>(VRaw + VUsed);
        VUsed += n;
        return at;
    }
    void finish()
    {
        Pack();
        if (VZeros != 0) {
            const unsigned char run[2] = {0, static_cast<unsigned char>(VZeros)};
            VOut.append(reinterpret_cast<const char*>(run), 2);
            VZeros = 0;
        }
    }

private:
    static constexpr size_t kRaw = 2048;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kCopy = 16;  // a literal stretch is copied in these, past its end
    void Spill(const unsigned char* p, size_t n)
    {
        while (n > 0) {
            if (VUsed == kRaw) Pack();
            const size_t take = std::min(n, kRaw - VUsed);
            std::memcpy(VRaw + VUsed, p, take);
            VUsed += take;
            p += take;
            n -= take;
        }
    }
    // Bit i set: byte i of the block is zero. Without vector compares each
    // word's zero bytes (the top bit of each, exact) are gathered into 8
    // bits by one multiply.
    static uint64_t ZeroMask(const unsigned char* p)
    {
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        uint64_t mask = 0;
        for (unsigned k = 0; k < kBlock / 16; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * k);
        }
        return mask;
#else
        constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
        constexpr uint64_t kGather = 0x0102040810204080ull;
        uint64_t mask = 0;
        for (unsigned k = 0; k < kBlock / 8; ++k) {
            uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) w = __builtin_bswap64(w);
            const uint64_t zeros = ~(((w & k7F) + k7F) | w | k7F) >> 7;
            mask |= ((zeros * kGather) >> 56) << (8 * k);
        }
        return mask;
#endif
    }
    // What is in the buffer, appended packed: each block by its stretches
    // of zero and other bytes, found from its mask of zero bytes.
    void Pack()
    {
        // Past the end the bytes are other than zero: a block's mask holds
        // there, and what a stretch copies past its end is written over.
        std::memset(VRaw + VUsed, 0xFF, kBlock);
        const unsigned char* p = VRaw;
        const unsigned char* const end = VRaw + VUsed;
        unsigned char* o = VPacked;
        size_t zeros = VZeros;
        for (; p < end; p += kBlock) {
            const unsigned n = static_cast<unsigned>(std::min<size_t>(kBlock, static_cast<size_t>(end - p)));
            const uint64_t mask = ZeroMask(p);
            for (unsigned i = 0; i < n;) {
                const uint64_t m = mask >> i;
                if (m & 1u) {
                    const unsigned run =
                        std::min<unsigned>(n - i, ~m != 0 ? static_cast<unsigned>(__builtin_ctzll(~m)) : kBlock);
                    zeros += run;
                    if (zeros >= 255) {
                        *o++ = 0;
                        *o++ = 255;
                        zeros -= 255;
                    }
                    i += run;
                    continue;
                }
                if (zeros != 0) {
                    *o++ = 0;
                    *o++ = static_cast<unsigned char>(zeros);
                    zeros = 0;
                }
                const unsigned other = std::min<unsigned>(n - i, m != 0 ? static_cast<unsigned>(__builtin_ctzll(m)) : kBlock);
                for (unsigned k = 0; k < other; k += kCopy) std::memcpy(o + k, p + i + k, kCopy);
                o += other;
                i += other;
            }
        }
        VZeros = zeros;
        VUsed = 0;
        VOut.append(reinterpret_cast<const char*>(VPacked), static_cast<size_t>(o - VPacked));
    }

    std::string& VOut;
    // Room past the bytes for a block's mask and a stretch's last copy.
    unsigned char VRaw[kRaw + kBlock + kCopy];
    // Packed, at most 2 bytes a byte and the run before, and a copy past the end.
    unsigned char VPacked[2 * kRaw + 2 + kCopy];
    size_t VUsed = 0;
    size_t VZeros = 0;  // of the run pending, under 255
};

template <class Out>
struct Writer {
    Out& out;
    void u8(uint8_t v) { out.byte(v); }
    void u32(uint32_t v)
    {
        unsigned char b[4];
        be::Put32(b, v);
        out.bytes(b, 4);
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void bytes(const void* p, size_t n) { out.bytes(p, n); }
    void text(const char* t, size_t n)
    {
        u32(static_cast<uint32_t>(n));
        bytes(t, n);
    }
    void name(const TArmName& n) { text(n.get_name(), static_cast<size_t>(n.get_length())); }
    void correlator(const CArmCorrelator* c)
    {
        u8(c != nullptr ? 1 : 0);
        if (c == nullptr) return;
        c->GetTArmCorrelator(out.room(CArmCorrelator::kContainerSize), CArmCorrelator::kContainerSize);
        u8(c->GetInstanceSequenceValue());
    }
};

// Reads with bounds: a read past the end sets failed.
struct Reader {
    const std::string& in;
    size_t at = 0;
    bool failed = false;
    const char* take(size_t n)
    {
        if (failed || in.size() - at < n) {
            failed = true;
            return nullptr;
        }
        const char* p = in.data() + at;
        at += n;
        return p;
    }
    uint8_t u8()
    {
        const char* p = take(1);
        return p != nullptr ? static_cast<uint8_t>(*p) : 0;
    }
    uint32_t u32()
    {
        const char* p = take(4);
        return p != nullptr ? be::Get32(reinterpret_cast<const unsigned char*>(p)) : 0;
    }
    uint64_t u64()
    {
        const uint64_t high = u32();
        return (high << 32) | u32();
    }
    std::string text()
    {
        const uint32_t n = u32();
        const char* p = take(n);
        return p != nullptr ? std::string(p, n) : std::string();
    }
    std::unique_ptr<CArmCorrelator> correlator()
    {
        if (u8() == 0) return nullptr;
        const char* image = take(CArmCorrelator::kContainerSize);
        if (image == nullptr) return nullptr;
        auto c = std::make_unique<CArmCorrelator>();
        c->SetValues(image, CArmCorrelator::kContainerSize);
        c->SetInstanceSequenceValue(u8());
        return c;
    }
};

}  // namespace

std::string CCompletedTransaction::ToJournal() const
{
    std::string out;
    out.reserve(1024);
    AppendJournal(out);
    return out;
}

template <class Out>
void CCompletedTransaction::EncodeJournal(Out& out) const
{
    Writer<Out> w{out};
    w.u8(kJournalRecordVersion);
    w.u8(VUserDataFlags);
    w.u8(VMetricMask);
    for (const auto& metric : VMetrics) {
        w.u8(metric ? 1 : 0);
        if (!metric) continue;
        w.u32(metric->GetType());
        const arm_user_metric1_u value = metric->GetTypedValue();
        w.bytes(&value, sizeof value);
    }
    w.bytes(VString32, sizeof VString32);
    w.u32(static_cast<uint32_t>(VStatus));
    w.correlator(VCorrelator.get());
    w.u32(static_cast<uint32_t>(VStartHandle));
    w.u32(static_cast<uint32_t>(VTransClassID));
    w.correlator(VParentCorrelator.get());
    w.u32(VStartTime.GetSeconds());
    w.u32(VStartTime.GetNanoseconds());
    w.text(VExtendedMetrics.get(), VExtendedMetrics ? static_cast<size_t>(VExtendedMetricsLength) : 0);
    w.name(VUserName);
    w.u32(static_cast<uint32_t>(VContextPropertyCount));
    w.u32(static_cast<uint32_t>(VContextProperties.size()));
    for (const TArmName& p : VContextProperties) w.name(p);
    w.bytes(VTransactionUUID.GetBytes(), CUUID::kSize);
    w.u64(static_cast<uint64_t>(VArm4AppInstanceHandle));
    w.u64(static_cast<uint64_t>(VArm4StartHandle));
    w.bytes(VTransactionClassUUID.GetBytes(), CUUID::kSize);
    w.u32(static_cast<uint32_t>(VArmVersion));
    for (int32_t type : VMetricTypes) w.u32(static_cast<uint32_t>(type));
    for (const TArmName& n : VMetricNames) w.name(n);
    w.u32(VResponseTime.GetSeconds());
    w.u32(VResponseTime.GetNanoseconds());
    w.name(VApplicationName);
    w.name(VTransactionName);
    w.u8(VTransactionDetail ? 1 : 0);
    if (VTransactionDetail) w.text(VTransactionDetail.get(), std::strlen(VTransactionDetail.get()));
    w.u8(VWasWritten ? 1 : 0);
    w.u8(VTransType);
    out.finish();
}

void CCompletedTransaction::AppendJournal(std::string& out) const
{
    TWholeOut whole{out};
    EncodeJournal(whole);
}

void CCompletedTransaction::AppendJournalPacked(std::string& out) const
{
    TPackedOut packed(out);
    EncodeJournal(packed);
}

bool CCompletedTransaction::FromJournal(const std::string& bytes)
{
    Reader r{bytes};
    if (r.u8() != kJournalRecordVersion) return false;
    CCompletedTransaction t;
    t.VUserDataFlags = r.u8();
    t.VMetricMask = r.u8();
    for (auto& metric : t.VMetrics) {
        if (r.u8() == 0) continue;
        const int32_t type = static_cast<int32_t>(r.u32());
        arm_user_metric1_u value{};
        if (const char* p = r.take(sizeof value)) std::memcpy(&value, p, sizeof value);
        // A counter's value is its increase: from zero to it.
        const bool counter = type == ARM_Counter32 || type == ARM_Counter64;
        metric = NewMetricOf(type, counter ? arm_user_metric1_u{} : value);
        if (metric && counter) metric->Update(value);
    }
    if (const char* p = r.take(sizeof t.VString32)) std::memcpy(t.VString32, p, sizeof t.VString32);
    t.VStatus = static_cast<int32_t>(r.u32());
    t.VCorrelator = r.correlator();
    t.VStartHandle = static_cast<int32_t>(r.u32());
    t.VTransClassID = static_cast<int32_t>(r.u32());
    t.VParentCorrelator = r.correlator();
    const uint32_t startSeconds = r.u32();
    t.VStartTime = CzelTimestamp(startSeconds, r.u32());
    const std::string extended = r.text();
    if (!extended.empty()) t.set_VExtendedMetrics(extended.data(), static_cast<int32_t>(extended.size()));
    t.VUserName = TArmName(r.text().c_str());
    t.VContextPropertyCount = static_cast<int32_t>(r.u32());
    const uint32_t properties = r.u32();
    for (uint32_t i = 0; i < properties && !r.failed; ++i) t.VContextProperties.emplace_back(r.text().c_str());
    if (const char* p = r.take(CUUID::kSize)) t.VTransactionUUID = CUUID(reinterpret_cast<const unsigned char*>(p));
    t.VArm4AppInstanceHandle = static_cast<int64_t>(r.u64());
    t.VArm4StartHandle = static_cast<int64_t>(r.u64());
    if (const char* p = r.take(CUUID::kSize))
        t.VTransactionClassUUID = CUUID(reinterpret_cast<const unsigned char*>(p));
    t.VArmVersion = static_cast<int32_t>(r.u32());
    for (int32_t& type : t.VMetricTypes) type = static_cast<int32_t>(r.u32());
    for (TArmName& n : t.VMetricNames) n = TArmName(r.text().c_str());
    const uint32_t responseSeconds = r.u32();
    t.VResponseTime = CzelTimestamp(responseSeconds, r.u32());
    t.VApplicationName = TArmName(r.text().c_str());
    t.VTransactionName = TArmName(r.text().c_str());
    if (r.u8() != 0) t.set_VTransactionDetail(r.text().c_str());
    t.VWasWritten = r.u8() != 0;
    t.VTransType = r.u8();
    if (r.failed || r.at != bytes.size()) return false;
    *this = std::move(t);
    return true;
}

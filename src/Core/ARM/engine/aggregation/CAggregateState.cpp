/*
 * Packs the aggregates of an hour into one checksummed byte string and later puts the saved parts
 * back into aggregates with the same key. Save frames each aggregate's bytes with a length. Read
 * checks the whole string and splits it into a map from key to the bytes behind it, without
 * decoding them; Apply decodes one entry when an aggregate asks for it. Save and Apply must handle
 * the same fields in the same order, since the bytes carry no field names.
 */
#include "engine/aggregation/CAggregateState.h"

#include <cstring>
#include <memory>

#include "engine/model/BigEndian.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/model/CArmTransactionInstance.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/data/Fnv1a.h"

namespace {

const char kMagic[4] = {'V', 'A', 'G', 'S'};
constexpr uint32_t kVersion = 1;
// A 4-byte policy ID and three 16-byte UUIDs make 52 bytes. Key has to produce exactly this
// length, because Read cuts each entry there.
constexpr size_t kKey = 4 + 3 * 16;


void Put32(std::string& out, uint32_t v)
{
    unsigned char b[4];
    be::Put32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

void PutBytes(std::string& out, const std::string& bytes)
{
    Put32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
}

// Reads the bytes in order; false once any read ran past the end.
struct TReader {
    // Only a reference: the string must outlive the reader.
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    uint32_t U32()
    {
        // The subtraction cannot wrap, as at never passes the size. Once ok is false it stays
        // false and each later read gives 0 or an empty string, so callers may check once at the
        // end.
        if (!ok || in.size() - at < 4) return ok = false, 0;
        const uint32_t v = be::Get32(reinterpret_cast<const unsigned char*>(in.data() + at));
        at += 4;
        return v;
    }
    uint8_t U8()
    {
        if (!ok || in.size() - at < 1) return ok = false, 0;
        return static_cast<uint8_t>(in[at++]);
    }
    std::string Bytes(size_t n)
    {
        if (!ok || in.size() - at < n) return ok = false, std::string();
        std::string out = in.substr(at, n);
        at += n;
        return out;
    }
    // A damaged length larger than the rest is refused in Bytes before anything is copied.
    std::string Sized() { return Bytes(U32()); }
};

std::string Key(const CTransactionInfo& info)
{
    std::string key;
    Put32(key, static_cast<uint32_t>(info.VPolicyID));
    for (const TArmTransUUID* u : {&info.VOriginUUID, &info.VParentUUID, &info.VOwnUUID})
        key.append(reinterpret_cast<const char*>(u->bytes()), 16);
    return key;
}

void PutTime(std::string& out, const CzelTimestamp& t)
{
    Put32(out, t.GetSeconds());
    Put32(out, t.GetNanoseconds());
}

CzelTimestamp GetTime(TReader& r)
{
    // Read in a statement of its own: the order in which two call arguments are evaluated is not
    // fixed, and seconds and nanoseconds could change places.
    const uint32_t s = r.U32();
    return CzelTimestamp(s, r.U32());
}

void PutCopy(std::string& out, const CCompletedTransaction* copy)
{
    // A null copy still takes its three fields, two zero bytes and a zero length, so GetCopy reads
    // the same layout either way.
    out += static_cast<char>(copy != nullptr ? 1 : 0);
    out += static_cast<char>(copy != nullptr && copy->get_VWasWritten() ? 1 : 0);
    PutBytes(out, copy != nullptr ? copy->ToJournal() : std::string());
}

// False for damaged bytes; an absent copy leaves out null.
bool GetCopy(TReader& r, std::unique_ptr<CCompletedTransaction>& out)
{
    const bool present = r.U8() != 0;
    const bool written = r.U8() != 0;
    const std::string bytes = r.Sized();
    if (!r.ok || !present) return r.ok;
    out = std::make_unique<CCompletedTransaction>();
    if (!out->FromJournal(bytes)) return false;
    // UnwrittenCopies asks for this mark; without it, a copy already in the instance file would
    // count as due again after a start.
    if (written) out->wasWritten();
    return true;
}

}  // namespace

std::string CAggregateState::Save(long hour, const std::vector<const CAggregatedTransaction*>& aggregates)
{
    std::string out(kMagic, 4);
    Put32(out, kVersion);
    Put32(out, static_cast<uint32_t>(hour));
    Put32(out, static_cast<uint32_t>(aggregates.size()));
    for (const CAggregatedTransaction* a : aggregates) {
        const CTransactionData& d = a->GetData();
        std::string one = Key(a->GetInfo());
        // The counts come right behind the key, as Apply compares them before it decodes anything
        // else.
        for (uint32_t n : {d.VGood, d.VFailed, d.VAborted, d.VViolations}) Put32(one, n);
        for (const CzelTimestamp* t : {&d.VTotal, &d.VMinimum, &d.VMaximum}) PutTime(one, *t);
        for (const TMetricMetaData& m : a->GetInfo().VMetrics) {
            Put32(one, m.type);
            one.append(m.name, sizeof m.name);
        }
        for (const auto& slot : d.VUserData) {
            // Type 0 with an empty state marks a free slot, which keeps the later slots in their
            // places.
            Put32(one, slot ? slot->GetType() : 0);
            PutBytes(one, slot ? slot->SaveState() : std::string());
        }
        PutCopy(one, d.VFastest.get());
        PutCopy(one, d.VSlowest.get());
        PutBytes(out, one);
    }
    // The sum is computed before Put32 appends it, so it covers everything from the magic on but
    // not itself.
    Put32(out, Fnv1a(out.data(), out.size()));
    return out;
}

CAggregateState CAggregateState::Read(const std::string& bytes, long hour)
{
    CAggregateState states;
    // 20 bytes are the least possible: magic, version, hour, count and checksum, 4 each. The size
    // is tested first so that the other two tests stay inside the string.
    if (bytes.size() < 20 || std::memcmp(bytes.data(), kMagic, 4) != 0 ||
        be::Get32(reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4)) !=
            Fnv1a(bytes.data(), bytes.size() - 4))
        return states;
    const std::string body = bytes.substr(0, bytes.size() - 4);
    TReader r{body};
    r.Bytes(4);
    if (r.U32() != kVersion || r.U32() != static_cast<uint32_t>(hour)) return states;
    // A count that is too high ends the loop at the first failed read.
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        std::string one = r.Sized();
        // If a key occurs twice, the later entry replaces the earlier one.
        if (r.ok && one.size() >= kKey) states.VStates[one.substr(0, kKey)] = one.substr(kKey);
    }
    // Too few entries, or bytes left over behind the last one, discard the whole set rather than
    // keep part of it.
    if (!r.ok || r.at != body.size()) states.VStates.clear();
    return states;
}

bool CAggregateState::Apply(CAggregatedTransaction& aggregate) const
{
    const auto found = VStates.find(Key(aggregate.GetInfo()));
    if (found == VStates.end()) return false;
    CTransactionData& d = aggregate.GetData();
    TReader r{found->second};
    // An entry cut short reads as 0 and can match a count of 0; GetCopy returns false for it
    // further down.
    for (uint32_t n : {d.VGood, d.VFailed, d.VAborted, d.VViolations})
        if (r.U32() != n) return false;
    // Into copies first: damaged bytes leave the aggregate as it was read.
    CTransactionData data(d);
    data.VTotal = GetTime(r);
    data.VMinimum = GetTime(r);
    data.VMaximum = GetTime(r);
    TMetricMetaData metrics[CTransactionInfo::kMetrics];
    for (TMetricMetaData& m : metrics) {
        m.type = r.U32();
        const std::string name = r.Bytes(sizeof m.name);
        if (r.ok) std::memcpy(m.name, name.data(), sizeof m.name);
        m.name[sizeof m.name - 1] = '\0';
    }
    for (auto& slot : data.VUserData) {
        const uint32_t type = r.U32();
        const std::string state = r.Sized();
        slot.reset();
        // A failed read also goes on from here, since GetCopy below reports it and data is then
        // dropped.
        if (!r.ok || type == 0) continue;
        // Made from an empty value just to get an object of the right type; LoadState then fills
        // it.
        slot = CArmTransactionInstance::NewMetricOf(static_cast<int32_t>(type), arm_user_metric1_u{});
        if (!slot || !slot->LoadState(state)) return false;
    }
    // The entry has to be used up exactly; leftover bytes mean that its layout is not the expected
    // one.
    if (!GetCopy(r, data.VFastest) || !GetCopy(r, data.VSlowest) || r.at != found->second.size()) return false;
    // The aggregate is changed from here on only, after the last check that can fail.
    d = data;
    std::memcpy(aggregate.GetInfo().VMetrics, metrics, sizeof metrics);
    return true;
}

/*
 * Decodes the engine's two kinds of record file from a stream into plain structures. Fields are
 * drawn through Reader in file order, and its Bytes is the one place that consumes the stream, so
 * capturing and failing work alike for all of them. A failed read ends the && chain it stands in.
 * ReadAggregate fills its result on success alone, while ReadInstances keeps what it read before a
 * fault.
 */
#include "samples/respmanage/records.h"

namespace records {

namespace {

constexpr uint16_t kMaxText[] = {128, 3620, 128, 32};  // application, transaction, detail, user
constexpr uint16_t kMaxMetricName = 127 * 3 + 1;        // 127 characters of UTF-8
constexpr uint32_t kLastMetricType = 10;                // String32

class Reader {
public:
    explicit Reader(std::istream& in) : VIn(in) {}
    bool U8(uint8_t& v) { return Unsigned(1, v); }
    bool U16(uint16_t& v) { return Unsigned(2, v); }
    bool U32(uint32_t& v) { return Unsigned(4, v); }
    bool Text(std::string& out, uint16_t max = 0xFFFF)
    {
        uint16_t n = 0;
        // A length above max fails before any of the text is allocated or read.
        if (!U16(n) || n > max) return false;
        out.assign(n, '\0');
        return Bytes(n > 0 ? &out[0] : nullptr, n);
    }
    bool Uuid()
    {
        uint8_t n = 0;
        char b[24];
        return U8(n) && (n == 0 || n == 24) && Bytes(b, n);
    }
    // While VCapture is set, the raw bytes are appended to it, length prefixes included. Zero
    // bytes succeed without touching the stream, so p may be null then.
    bool Bytes(char* p, size_t n)
    {
        if (n == 0) return true;
        if (!VIn.read(p, static_cast<std::streamsize>(n))) return false;
        if (VCapture != nullptr) VCapture->append(p, n);
        return true;
    }
    bool Skip(size_t n)
    {
        char b[64];
        while (n > 0) {
            const size_t part = n < sizeof b ? n : sizeof b;
            if (!Bytes(b, part)) return false;
            n -= part;
        }
        return true;
    }
    bool AtEnd() { return VIn.peek() == std::char_traits<char>::eof(); }
    void Capture(std::string* into) { VCapture = into; }

private:
    template <class T>
    bool Unsigned(int n, T& v)
    {
        // n must not exceed 4. The bytes 0x01 0x02 give (1 << 8) | 2 = 258.
        unsigned char b[4];
        if (!Bytes(reinterpret_cast<char*>(b), static_cast<size_t>(n))) return false;
        uint32_t x = 0;
        for (int i = 0; i < n; ++i) x = (x << 8) | b[i];
        v = static_cast<T>(x);
        return true;
    }

    std::istream& VIn;
    std::string* VCapture = nullptr;
};

}  // namespace

bool ReadAggregate(std::istream& in, TAggregate& out, std::string& error)
{
    Reader r(in);
    uint16_t version = 0;
    if (!r.U16(version)) return error = "empty or cut short", false;
    if (version != kVersion) return error = "record version " + std::to_string(version), false;
    // Built aside, so out stays untouched when a check fails.
    TAggregate a;
    // Length prefixes are part of the identity, so the names ab, c and a, bc stay different.
    // Counts and the hour stay out, so snapshots taken at different times share one identity.
    r.Capture(&a.identity);
    bool ok = r.Uuid() && r.Uuid() && r.Uuid() && r.U32(a.policy) && r.Text(a.application, kMaxText[0]) &&
              r.Text(a.transaction, kMaxText[1]) && r.Text(a.detail, kMaxText[2]) && r.Text(a.user, kMaxText[3]) &&
              r.U32(a.pattern);
    r.Capture(nullptr);
    uint32_t slots = 0;
    ok = ok && r.U32(a.minimumMs) && r.U32(a.maximumMs) && r.U32(a.averageMs) && r.U32(a.total) && r.U32(a.failed) &&
         r.U32(a.aborted) && r.U32(a.violations) && r.U32(a.hour) && r.U32(a.timespanMinutes) && r.U8(a.partial) &&
         r.U32(slots);
    if (!ok) return error = "record cut short or a name too long", false;
    // The order matters with unsigned numbers: failed > total is ruled out first, so total -
    // failed cannot wrap, and Good() cannot either. Total 10, failed 4 and aborted 7 are refused
    // because 7 > 6.
    if (a.failed > a.total || a.aborted > a.total - a.failed || slots > 7)
        return error = "counts out of range", false;
    for (uint32_t i = 0; i < slots; ++i) {
        TMetricSlot s;
        uint8_t valid = 0;
        // A value of -2.5 comes as whole -2 and fraction -50000000, in units of 1e-8.
        uint32_t whole = 0, fraction = 0;
        if (!r.U8(valid) || !r.U32(s.type) || !r.U32(whole) || !r.U32(fraction))
            return error = "metric slots cut short", false;
        s.valid = valid != 0;
        // Each part keeps a negative value as its two's complement.
        s.value = static_cast<int32_t>(whole) + static_cast<int32_t>(fraction) / 1e8;
        a.slots.push_back(s);
    }
    out = std::move(a);
    return true;
}

bool ReadInstances(std::istream& in, TInstanceHeader& header, std::vector<TInstance>& out, std::string& error)
{
    Reader r(in);
    uint16_t version = 0;
    TInstanceHeader& h = header;
    h = TInstanceHeader();
    // Holds until the version has proved right, so a caller can tell that the records are unknown.
    h.damaged = true;
    if (!r.U16(version)) return error = "empty or cut short", false;
    if (version != kVersion) return error = "record version " + std::to_string(version), false;
    h.damaged = false;
    uint8_t length = 0;
    bool ok = r.U32(h.policy) && r.Text(h.application) && r.Text(h.user) && r.Text(h.transaction) &&
              r.Text(h.detail) && r.Uuid() && r.U8(length) && (length == 0 || length == 24) && r.Skip(length) &&
              r.Uuid();
    h.child = length != 0;
    // Settled before the mask is read: after a later fault the names can still assign the file to
    // a class.
    h.named = ok;
    ok = ok && r.U8(h.mask);
    if (!ok) return h.damaged = true, error = "header cut short", false;
    if (h.mask & 0x01u) return h.damaged = true, error = "header names an eighth metric slot", false;
    // A definition, type and name, for each slot the mask holds: 0x80 for slot 0 down to 0x02 for slot 6.
    // Without them the bytes read here are a record's: its first bytes are no metric type.
    for (int slot = 0; slot < 7; ++slot) {
        // Mask 0xA0 announces slots 0 and 2, being 0x80 | 0x20.
        if (!(h.mask & (0x80u >> slot))) continue;
        TMetricDefinition d;
        d.slot = slot;
        if (!r.U32(d.type) || d.type < 1 || d.type > kLastMetricType || !r.Text(d.name, kMaxMetricName)) {
            h.definitions.clear();
            h.damaged = true;
            error = "header announces metric slot " + std::to_string(slot) + " without its definition";
            return false;
        }
        h.definitions.push_back(d);
    }
    while (!r.AtEnd()) {
        TInstance t;
        uint8_t mask = 0;
        uint16_t extended = 0;
        // sequence (8), parent and own sequence bytes, parent and own thread, pattern
        ok = r.U8(t.reasons) && r.Skip(8 + 1 + 1 + 4 + 4 + 4) && r.U32(t.startSeconds) &&
             r.U32(t.startNanoseconds) && r.U32(t.status) && r.U32(t.responseMs) && r.U32(t.responseNsRest) &&
             r.U16(extended) && r.Skip(extended) && r.U8(mask);
        // Bits no record carries: the record is not where it should be.
        if (ok && ((t.reasons & ~0x0Fu) != 0 || (mask & 0x01u) != 0))
            return error = "record " + std::to_string(out.size() + 1) + " damaged", false;
        // Slots 0 to 5 take 8 bytes each and slot 6 takes 32, so mask 0x82 skips 40 bytes.
        for (int slot = 0; ok && slot < 6; ++slot)
            if (mask & (0x80u >> slot)) ok = r.Skip(8);
        if (ok && (mask & 0x02u)) ok = r.Skip(32);
        if (!ok) return error = "record " + std::to_string(out.size() + 1) + " cut short", false;
        // Whole records alone get here, so out.size() + 1 above numbers the faulty one, provided
        // out came in empty.
        out.push_back(t);
    }
    return true;
}

std::string MetricTypeName(uint32_t type)
{
    static const char* const kNames[] = {"",          "Counter32",  "Counter64",   "CntrDivr32",
                                         "Gauge32",   "Gauge64",    "GaugeDivr32", "NumericId32",
                                         "NumericId64", "String8",  "String32"};
    // Entry 0 of the table just makes the type usable as the index; type 0 itself gives "type 0".
    if (type >= 1 && type <= 10) return kNames[type];
    return "type " + std::to_string(type);
}

}  // namespace records

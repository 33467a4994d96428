// An application's arm_buffer4 built from fuzzed bytes: any count of
// sub-buffers of any format, with any counts, ids and texts (every text
// ends in four NULs, as a C string of any of the charsets does), through
// every parser of the client.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "librespmeter/arm4/CArm4Subbuffer.h"
#include "fuzz/support/FuzzRoot.h"
#include "arm4.h"

namespace {

// The formats that Subbuffer builds with a full body. It has 11 entries, and Subbuffer takes its
// divisor from the array's size, so a new entry needs just a case there.
const arm_subbuffer_format_t kFormats[] = {
    ARM_SUBBUFFER_USER,         ARM_SUBBUFFER_ARRIVAL_TIME,  ARM_SUBBUFFER_METRIC_VALUES,
    ARM_SUBBUFFER_SYSTEM_ADDRESS, ARM_SUBBUFFER_DIAG_DETAIL, ARM_SUBBUFFER_APP_IDENTITY,
    ARM_SUBBUFFER_APP_CONTEXT,  ARM_SUBBUFFER_TRAN_IDENTITY, ARM_SUBBUFFER_TRAN_CONTEXT,
    ARM_SUBBUFFER_METRIC_BINDINGS, ARM_SUBBUFFER_CHARSET,
};
// Charsets for the charset sub-buffer, chosen by index. The last two entries are plain numbers
// among the named ones.
const arm_charset_t kCharsets[] = {ARM_CHARSET_ASCII,   ARM_CHARSET_UTF8,     ARM_CHARSET_UTF16BE,
                                   ARM_CHARSET_UTF16LE, ARM_CHARSET_UTF16,    ARM_CHARSET_IBM037,
                                   ARM_CHARSET_IBM1047, 4,                   0};

// Owns everything the sub-buffers point at.
class Builder {
public:
    // Keeps a reference, so the reader must outlive the builder. The fuzz entry point draws from
    // the same reader between calls, and the order of all reads decides what an input means.
    explicit Builder(FuzzBytes& in) : in_(in) {}

    // A zero byte gives a null pointer; otherwise the text is stored here and stays valid as long
    // as the builder. UTF-16 needs a terminator two bytes wide, which a single NUL would not give.
    const char* Str() {
        if (in_.U8() == 0) return nullptr;
        texts_.push_back(in_.Text(255) + std::string(4, '\0'));
        return texts_.back().data();
    }
    // A count and an array of that many entries (negative counts with an
    // empty one), or a null array with any count.
    template <class T>
    T* Array(int32_t& count, T (Builder::*make)()) {
        // The values 0xF0 to 0xFF, 16 of 256, choose the null array. Its count is any 32 bits, so
        // a parser must look at the pointer before it trusts the count.
        const uint8_t c = in_.U8();
        if (c >= 0xF0) {  // null array with any count
            count = static_cast<int32_t>(in_.U32());
            return nullptr;
        }
        // Gives -2 to 21: c = 0 gives -2, c = 25 gives -1, c = 47 gives 21.
        count = c % 24 - 2;  // negative counts too
        auto& store = Store<T>();
        // The vector gets its final size at once and never grows, so the returned pointer stays
        // good. It holds no more entries than count says, which lets a sanitizer see a read past
        // the end.
        store.emplace_back(count > 0 ? static_cast<size_t>(count) : 0);
        // The make functions may add to texts_ but not to this store, so store.back() is still the
        // same vector while it is being filled.
        for (auto& e : store.back()) e = (this->*make)();
        return store.back().data();
    }
    const char* Name() { return Str(); }
    // A braced list is evaluated left to right, so the name's bytes are read before the value's.
    // Either can be null without the other.
    arm_property_t Property() { return {Str(), Str()}; }
    // Slot runs from 0 to 9, format and usage from 0 to 11, so values beyond the valid ones can
    // reach the parser too. Zeroing first leaves no unset bytes in the union.
    arm_metric_t Metric() {
        arm_metric_t m;
        std::memset(&m, 0, sizeof m);
        m.slot = in_.U8() % 10;
        m.format = in_.U8() % 12;
        m.usage = static_cast<arm_metric_usage_t>(in_.U8() % 12);
        m.valid = in_.U8() & 1;
        // The string format holds a pointer, which must come from Str: raw fuzz bytes there would
        // be a wild address, and the crash would be the harness's own. The other formats take raw
        // bytes, as many as counter64 has.
        if (m.format == ARM_METRIC_FORMAT_STRING32)
            m.metric_u.string32 = Str();
        else
            in_.Fill(&m.metric_u, sizeof m.metric_u.counter64);
        return m;
    }
    arm_metric_binding_t Binding() {
        arm_metric_binding_t b;
        b.slot = in_.U8() % 10;
        in_.Fill(&b.id, sizeof b.id);
        return b;
    }

    // Builds one sub-buffer and returns the address of its header. The parsers find the full
    // structure behind it by the format, so the format and the type given to Make must agree in
    // each case.
    arm_subbuffer_t* Subbuffer() {
        const uint8_t f = in_.U8();
        // Below 200 the byte is an index: 13 % 11 = 2 gives the metric values format. From 200 up
        // the byte itself is the format number.
        const arm_subbuffer_format_t format =
            f < 200 ? kFormats[f % (sizeof kFormats / sizeof *kFormats)] : static_cast<arm_subbuffer_format_t>(f);
        switch (format) {
        case ARM_SUBBUFFER_USER: {
            auto* s = Make<arm_subbuffer_user_t>(format);
            s->name = Str();
            s->id_valid = in_.U8() & 1;
            in_.Fill(&s->id, sizeof s->id);
            return &s->header;
        }
        case ARM_SUBBUFFER_ARRIVAL_TIME: {
            auto* s = Make<arm_subbuffer_arrival_time_t>(format);
            in_.Fill(&s->opaque_time, sizeof s->opaque_time);
            return &s->header;
        }
        case ARM_SUBBUFFER_METRIC_VALUES: {
            auto* s = Make<arm_subbuffer_metric_values_t>(format);
            s->metric_value_array = Array<arm_metric_t>(s->count, &Builder::Metric);
            return &s->header;
        }
        case ARM_SUBBUFFER_SYSTEM_ADDRESS: {
            auto* s = Make<arm_subbuffer_system_address_t>(format);
            s->address_format = static_cast<arm_int16_t>(in_.U8() % 8);
            const std::string bytes = in_.Text(64);
            const uint8_t declared = in_.U8();
            // The declared length is the caller's promise about its array:
            // at most what was given, or any length with no array.
            if (declared >= 0xF0) {
                // Cut to 16 bits, so the length can also come out negative.
                s->address_length = static_cast<arm_int16_t>(in_.U32());
                s->address = nullptr;
            } else {
                texts_.push_back(bytes);
                // The remainder can't exceed the real size: with 5 bytes, a declared 17 gives 17 %
                // 6 = 5 and 16 gives 4. An empty text gives 0.
                s->address_length = static_cast<arm_int16_t>(declared % (bytes.size() + 1));
                s->address = reinterpret_cast<const arm_uint8_t*>(texts_.back().data());
            }
            s->id_valid = in_.U8() & 1;
            in_.Fill(&s->id, sizeof s->id);
            return &s->header;
        }
        case ARM_SUBBUFFER_DIAG_DETAIL: {
            auto* s = Make<arm_subbuffer_diag_detail_t>(format);
            s->diag_detail = Str();
            return &s->header;
        }
        case ARM_SUBBUFFER_APP_IDENTITY: {
            auto* s = Make<arm_subbuffer_app_identity_t>(format);
            s->identity_property_array = Array<arm_property_t>(s->identity_property_count, &Builder::Property);
            s->context_name_array = Array<const char*>(s->context_name_count, &Builder::Name);
            return &s->header;
        }
        case ARM_SUBBUFFER_APP_CONTEXT: {
            auto* s = Make<arm_subbuffer_app_context_t>(format);
            s->context_value_array = Array<const char*>(s->context_value_count, &Builder::Name);
            return &s->header;
        }
        case ARM_SUBBUFFER_TRAN_IDENTITY: {
            auto* s = Make<arm_subbuffer_tran_identity_t>(format);
            s->identity_property_array = Array<arm_property_t>(s->identity_property_count, &Builder::Property);
            s->context_name_array = Array<const char*>(s->context_name_count, &Builder::Name);
            s->uri = Str();
            return &s->header;
        }
        case ARM_SUBBUFFER_TRAN_CONTEXT: {
            auto* s = Make<arm_subbuffer_tran_context_t>(format);
            s->context_value_array = Array<const char*>(s->context_value_count, &Builder::Name);
            s->uri = Str();
            return &s->header;
        }
        case ARM_SUBBUFFER_METRIC_BINDINGS: {
            auto* s = Make<arm_subbuffer_metric_bindings_t>(format);
            s->metric_binding_array = Array<arm_metric_binding_t>(s->count, &Builder::Binding);
            return &s->header;
        }
        case ARM_SUBBUFFER_CHARSET: {
            auto* s = Make<arm_subbuffer_charset_t>(format);
            const uint8_t c = in_.U8();
            // Below 0xF0 the byte is an index into the 9 entries: 239 % 9 = 5 gives IBM037. The 16
            // values above pass any 32-bit number as the charset.
            s->charset = c < 0xF0 ? kCharsets[c % (sizeof kCharsets / sizeof *kCharsets)]
                                  : static_cast<arm_charset_t>(in_.U32());
            s->flags = static_cast<arm_int32_t>(in_.U32());
            return &s->header;
        }
        default:
            // Just a header is allocated, so a parser that reads a body for such a format runs
            // past the block.
            return Make<arm_subbuffer_t>(format);
        }
    }

private:
    // T must begin with the sub-buffer header, as the format is written through a cast to it. Each
    // structure gets a zeroed heap block of exactly its size, so fields a case leaves alone are
    // zero or null.
    template <class T>
    T* Make(arm_subbuffer_format_t format) {
        auto block = std::make_unique<unsigned char[]>(sizeof(T));
        std::memset(block.get(), 0, sizeof(T));
        T* s = reinterpret_cast<T*>(block.get());
        reinterpret_cast<arm_subbuffer_t*>(s)->format = format;
        blocks_.push_back(std::move(block));
        return s;
    }
    // Picks the deque that owns arrays of T. There is no general definition, so a new element type
    // needs its own deque and its own specialization below.
    template <class T>
    std::deque<std::vector<T>>& Store();

    FuzzBytes& in_;
    // Deques, because push_back on them never moves the elements already there. In a growing
    // vector, short strings would move and take their characters with them, leaving earlier
    // pointers dangling.
    std::deque<std::string> texts_;
    // A vector will do here: growth moves the owning pointers, not the blocks they point at.
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::deque<std::vector<arm_property_t>> properties_;
    std::deque<std::vector<const char*>> names_;
    std::deque<std::vector<arm_metric_t>> metrics_;
    std::deque<std::vector<arm_metric_binding_t>> bindings_;
};

template <>
std::deque<std::vector<arm_property_t>>& Builder::Store() { return properties_; }
template <>
std::deque<std::vector<const char*>>& Builder::Store() { return names_; }
template <>
std::deque<std::vector<arm_metric_t>>& Builder::Store() { return metrics_; }
template <>
std::deque<std::vector<arm_metric_binding_t>>& Builder::Store() { return bindings_; }

}  // namespace

// Builds one buffer and passes it through the parsers in turn. Their results are not checked; what
// counts is that they neither crash nor touch memory outside what they were given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    Builder build(in);
    std::vector<arm_subbuffer_t*> entries;
    const int n = in.U8() % 14;
    // Up to 13 entries. Each is preceded by a byte of its own, and 0xFF there puts a null pointer
    // in the array instead of a sub-buffer.
    for (int i = 0; i < n; ++i) entries.push_back(in.U8() == 0xFF ? nullptr : build.Subbuffer());
    arm_buffer4_t buffer;
    // This count is the true one, unlike those inside the sub-buffers, which may be negative or go
    // with a null array.
    buffer.count = static_cast<arm_int32_t>(entries.size());
    buffer.subbuffer_array = entries.data();

    const arm_int32_t accepted[] = {ARM_SUBBUFFER_CHARSET, ARM_SUBBUFFER_USER};
    // Room for 4 while up to 13 entries may have formats that are not accepted, so the limit
    // passed below can be reached.
    arm_int32_t found[4];
    int foundCount = 0;
    CArm4Subbuffer::inappropriateFormatsExist(&buffer, accepted, 2, found, 4, &foundCount);
    CArm4Subbuffer::proofBuffer4(&buffer, accepted, 2);
    long charset = ARM_CHARSET_UTF8;
    // Runs before the parsers that take charset, so they work with the value it leaves there, or
    // with UTF-8 if it leaves the variable alone.
    CArm4Subbuffer::parseCharsetEncoding(&buffer, charset);
    int64_t arrival = 0;
    CArm4Subbuffer::parseArrivalTime(&buffer, arrival);
    TArm4SubbufferMetricBindings bindings;
    CArm4Subbuffer::parseMetricBindings(&buffer, bindings);
    TArm4SubbufferMetricValues values;
    CArm4Subbuffer::parseMetricValues(&buffer, charset, values);
    TArm4SubbufferSystemAddress address;
    CArm4Subbuffer::parseSystemAddress(&buffer, address);
    TArm4SubbufferUser user;
    CArm4Subbuffer::parseUser(&buffer, charset, user);
    // The text areas are heap vectors of exactly the size passed on, so a write past the end
    // shows.
    std::vector<char> diag(ARM4_STOP_DIAG_DETAIL_FIELD);
    CArm4Subbuffer::parseDiagnosticSubbuffer(&buffer, charset, diag.data(), diag.size());
    std::vector<char> identity(ARM4_IDENTITY_AREA_SIZE), context(ARM4_CONTEXT_AREA_SIZE);
    CArm4Subbuffer::parseAppIdentityNameKeyValues(&buffer, charset, identity.data(), identity.size());
    CArm4Subbuffer::parseAppContextValues(&buffer, charset, context.data(), context.size());
    // The identity and context areas are used a second time without clearing, so the transaction
    // parsers start on what the application parsers left.
    CArm4Subbuffer::parseTranIdentityNameKeyValues(&buffer, charset, identity.data(), identity.size());
    CArm4Subbuffer::parseTranContextValues(&buffer, charset, context.data(), context.size());
    return 0;
}

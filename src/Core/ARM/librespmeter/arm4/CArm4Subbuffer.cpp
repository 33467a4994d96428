/*
 * Each parser finds its sub-buffer with findFormat, checks what it holds with the validators, and
 * only then copies it into the caller's record or area. Fixed records are zeroed first and filled
 * field by field. Lists of names, properties and values go through a CPackedArea, which decides
 * what still fits and leaves space for the end marks. No state is kept between calls. The charset
 * is an input to the text parsers, so a caller reads it with parseCharsetEncoding before it uses
 * them.
 */
#include "librespmeter/arm4/CArm4Subbuffer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "librespmeter/arm4/Arm4Validators.h"
#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ClientTrace.h"

namespace {

// Caps the context names, the identity properties and the application context values, each list on
// its own. Entries that fail validation do not count towards it.
constexpr int kMaxItems = ARM_PROPERTY_MAX_COUNT;
// One less than the field, which leaves a byte for the terminator.
constexpr long kUserNameLimit = static_cast<long>(ARM4_USER_NAME_FIELD) - 1;
constexpr long kDiagDetailLimit = 4094;
constexpr long kMetricStringLimit = static_cast<long>(ARM4_METRIC_STRING_FIELD) - 1;
// Two bytes: the mark that closes the names and the one that closes the property list behind them.
// A name that took either byte would leave a reader without the end of a list.
constexpr size_t kContextNameReserve = 2;
// Properties and values come last in their area, so only the final mark has to be kept free.
constexpr size_t kItemReserve = 1;

// A packed area: NUL-terminated items, each list closed by an empty string.
// An item goes in only with room for itself and its reserve, so the end
// marks always fit; once one does not fit, the area is full.
class CPackedArea {
public:
    // The whole area is zeroed, so bytes behind the last mark never carry older content into the
    // payload.
    CPackedArea(char* area, size_t size) : VPos(area), VEnd(area + size)
    {
        if (area != nullptr && size > 0) {
            std::memset(area, 0, size);
        }
    }

    // Once set, this stays set: a shorter item that would still fit is refused too, so the area
    // holds an unbroken run from the start of what was offered.
    bool Full() const { return VFull; }
    int Written() const { return VWritten; }

    bool Consume(const std::string& item, size_t reserve, const char* fullTrace)
    {
        return ConsumePair(item, nullptr, reserve, fullTrace);
    }

    // Name and value go in together or not at all, so a reader taking strings in twos never meets
    // a name without its value. A pair counts as one in Written.
    bool ConsumePair(const std::string& first, const std::string* second, size_t reserve, const char* fullTrace)
    {
        // Returning here also means that the full trace appears once per area, not once per
        // refused item.
        if (VFull) {
            return false;
        }
        const size_t need = first.size() + 1 + (second != nullptr ? second->size() + 1 : 0);
        // An exact fit is accepted. The pair "Env" and "prod" needs 4 + 5 = 9 bytes, 10 with a
        // reserve of 1: with 10 left it goes in and leaves 1 for the mark, with 9 left the area
        // becomes full.
        if (Room() < need + reserve) {
            VFull = true;
            wcDebugf("%s", fullTrace);
            return false;
        }
        Put(first);
        if (second != nullptr) {
            Put(*second);
        }
        ++VWritten;
        return true;
    }

    void EndMark()
    {
        // The reserves normally guarantee this byte. The test matters for an area too small to
        // have taken even its first item.
        if (VPos < VEnd) {
            *VPos++ = '\0';
        }
    }

private:
    // VPos never passes VEnd, so the difference is not negative and the cast cannot wrap.
    size_t Room() const { return static_cast<size_t>(VEnd - VPos); }
    void Put(const std::string& s)
    {
        // Put makes no check of its own; ConsumePair has compared the room with the full need
        // before calling it.
        std::memcpy(VPos, s.data(), s.size());
        VPos += s.size();
        *VPos++ = '\0';
    }

    char* VPos;
    char* VEnd;
    bool VFull = false;
    int VWritten = 0;
};

const char* const kNameFull = "consumeContextName, No more room in output buffer";
const char* const kNameInvalid = "consumeContextName, Context name is not valid";
const char* const kPropertyFull = "CSubbuffer::consumeProperty, output buffer is full";
const char* const kPropertyInvalid = "CSubbuffer::consumeProperty, prooerty is not valid, ignoring it";
const char* const kValueFull = "consumeContextValue: ERROR, no more space in output buffer";
const char* const kValueInvalid = "consumeContextValue: ERROR, input value is not valid";

// Null arrays and negative counts are empty.
template <class T>
int ItemCount(arm_int32_t count, const T* array)
{
    return (array == nullptr || count < 0) ? 0 : count;
}

// Appends context names until limit were appended, the list ends or the
// area is full; returns how many of the caller's went in.
int ConsumeContextNames(CPackedArea& area, const char* const* names, int count, long charset, int& appended)
{
    int callers = 0;
    // appended may start above zero: the transaction identity passes 1 for its own "URI", which
    // leaves the caller one name fewer. An invalid name is skipped without using up a place.
    for (int i = 0; i < count && appended < kMaxItems && !area.Full(); ++i) {
        std::string utf8;
        if (!validContextName(names[i], charset, utf8)) {
            wcDebugf("%s", kNameInvalid);
            continue;
        }
        if (area.Consume(utf8, kContextNameReserve, kNameFull)) {
            ++appended;
            ++callers;
        }
    }
    return callers;
}

// Byte by byte over the shorter name and its terminator.
bool RawNameLess(const TArm4Property& a, const TArm4Property& b)
{
    // Counting the terminator makes a prefix sort first: "AB" (3 bytes) against "ABC" (4) compares
    // 3 bytes, and the terminator is below 'C'. The bytes are those of the caller's charset, not
    // of the UTF-8 that is written.
    const size_t n = std::min(a.rawName.size(), b.rawName.size());
    return std::memcmp(a.rawName.data(), b.rawName.data(), n) < 0;
}

int ConsumeProperties(CPackedArea& area, std::vector<TArm4Property>& kept)
{
    // Sorting makes the packed result independent of the order in which the application lists
    // differently named properties. The stable sort keeps properties of equal name in the caller's
    // order.
    std::stable_sort(kept.begin(), kept.end(), RawNameLess);
    int written = 0;
    for (const TArm4Property& p : kept) {
        if (area.ConsumePair(p.name, &p.value, kItemReserve, kPropertyFull)) {
            ++written;
        }
        if (area.Full()) {
            break;
        }
    }
    return written;
}

// The cap includes what kept already holds, so a URI property put in beforehand takes one place.
// It is applied in the caller's order, before sorting, whereas a full area cuts off the end of the
// sorted order.
void KeepProperties(const arm_property_t* properties, int count, long charset, std::vector<TArm4Property>& kept)
{
    for (int i = 0; i < count && static_cast<int>(kept.size()) < kMaxItems; ++i) {
        TArm4Property p;
        if (validProperty(&properties[i], charset, p)) {
            kept.push_back(std::move(p));
        } else {
            wcDebugf("%s", kPropertyInvalid);
        }
    }
}

// False means either an invalid value or no room; the callers tell them apart with Full(),
// skipping the first and stopping at the second.
bool ConsumeContextValue(CPackedArea& area, const char* value, long charset, long maximum)
{
    std::string utf8;
    if (!validContextValue(value, charset, maximum, utf8)) {
        wcDebugf("%s", kValueInvalid);
        return false;
    }
    return area.Consume(utf8, kItemReserve, kValueFull);
}

// Stands where a transaction has no usable URI. It cannot be an empty string, because that is the
// mark that ends a list.
std::string Blank()
{
    return " ";
}

// "URII" as the caller's charset spells it, to sort with its names.
std::string RawInCharset(long charset, const char* ascii)
{
    char buffer[32];
    if (CzelStringUtil::StringNCopy(charset, buffer, sizeof buffer, CHARSET_UTF8, ascii) == nullptr) {
        // Without a conversion the ASCII bytes are used as they are, again with their terminator.
        return std::string(ascii, std::strlen(ascii) + 1);
    }
    const TArmTextSpan span = CArmCharset::Measure(charset, buffer, 16);
    // The terminator is part of the result, as RawNameLess expects. For "URII" that is 4 + 1 = 5
    // bytes in a single-byte charset and 8 + 2 = 10 in UTF-16; the explicit length keeps the zero
    // bytes inside UTF-16 text.
    return std::string(buffer, static_cast<size_t>(span.bytes) + (CzelStringUtil::CharsetIsUTF16(charset) ? 2 : 1));
}

}  // namespace

// The result points into the application's own buffer and is valid only as long as that is. Its
// format tells which structure it really is, so a caller must cast it to the type that belongs to
// the format it asked for.
const arm_subbuffer_t* CArm4Subbuffer::findFormat(const arm_buffer4_t* buffer, arm_subbuffer_format_t format)
{
    if (buffer == nullptr) {
        return nullptr;
    }
    const int count = ItemCount(buffer->count, buffer->subbuffer_array);
    for (int i = 0; i < count; ++i) {
        const arm_subbuffer_t* sub = buffer->subbuffer_array[i];
        if (sub != nullptr && sub->format == format) {
            return sub;
        }
    }
    return nullptr;
}

bool CArm4Subbuffer::subbufferExists(const arm_buffer4_t* buffer, arm_subbuffer_format_t format)
{
    return findFormat(buffer, format) != nullptr;
}

// foundCount receives the full number even when found is too small: three unaccepted formats with
// a capacity of 2 store two and report 3. A null accepted list makes each non-null sub-buffer
// inappropriate.
bool CArm4Subbuffer::inappropriateFormatsExist(const arm_buffer4_t* buffer, const arm_int32_t* accepted,
                                               int acceptedCount, arm_int32_t* found, int foundCapacity,
                                               int* foundCount)
{
    int n = 0;
    if (buffer != nullptr) {
        const int count = ItemCount(buffer->count, buffer->subbuffer_array);
        for (int i = 0; i < count; ++i) {
            const arm_subbuffer_t* sub = buffer->subbuffer_array[i];
            if (sub == nullptr) {
                continue;
            }
            // A negative acceptedCount is treated as 0, since the end of the range would otherwise
            // lie before its start.
            const bool ok = accepted != nullptr && std::find(accepted, accepted + std::max(acceptedCount, 0),
                                                             sub->format) != accepted + std::max(acceptedCount, 0);
            if (!ok) {
                if (found != nullptr && n < foundCapacity) {
                    found[n] = sub->format;
                }
                ++n;
            }
        }
    }
    if (foundCount != nullptr) {
        *foundCount = n;
    }
    return n > 0;
}

void CArm4Subbuffer::proofBuffer4(const arm_buffer4_t* buffer, const arm_int32_t* accepted, int acceptedCount)
{
    // The result goes nowhere but the trace, so the scan is spared when tracing is off.
    if (!wcDebugOn()) {
        return;
    }
    constexpr int kCapacity = 100;
    arm_int32_t found[kCapacity];
    int count = 0;
    if (inappropriateFormatsExist(buffer, accepted, acceptedCount, found, kCapacity, &count)) {
        wcDebugf("Found inappropriate format(s) in buffer4, count[%d]\n", count);
        // count can exceed the array, so both bounds are needed.
        for (int i = 0; i < count && i < kCapacity; ++i) {
            wcDebugf("  Inappropriate format [%ld]\n", static_cast<long>(found[i]));
        }
    }
}

bool CArm4Subbuffer::parseCharsetEncoding(const arm_buffer4_t* buffer, long& charset)
{
    // The cast works because each ARM 4.0 sub-buffer structure begins with the arm_subbuffer_t
    // header that findFormat looks at; the other parsers rely on the same layout.
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_charset_t*>(findFormat(buffer, ARM_SUBBUFFER_CHARSET));
    if (sub == nullptr) {
        return false;
    }
    // The value is passed on unchecked. When the sub-buffer is absent charset is not touched, so a
    // default set by the caller stands.
    charset = sub->charset;
    return true;
}

bool CArm4Subbuffer::parseArrivalTime(const arm_buffer4_t* buffer, int64_t& arrivalTime)
{
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_arrival_time_t*>(findFormat(buffer, ARM_SUBBUFFER_ARRIVAL_TIME));
    if (sub == nullptr) {
        return false;
    }
    arrivalTime = sub->opaque_time;
    return true;
}

int CArm4Subbuffer::parseMetricBindings(const arm_buffer4_t* buffer, TArm4SubbufferMetricBindings& out)
{
    std::memset(&out, 0, sizeof out);
    const auto* sub = reinterpret_cast<const arm_subbuffer_metric_bindings_t*>(
        findFormat(buffer, ARM_SUBBUFFER_METRIC_BINDINGS));
    // The count is tested before the array, so an empty list with a null array is 1 (nothing
    // given), not 2.
    if (sub == nullptr || sub->count < 1) {
        return 1;
    }
    if (sub->metric_binding_array == nullptr) {
        return 2;
    }
    // Indexed by slot, so validMetricBinding has to accept an entry before its slot is used here.
    // The first binding of a slot wins: slots 2, 5, 2 give a count of 2, and slot 2 keeps its
    // first id.
    bool taken[ARM_METRIC_MAX_COUNT] = {false};
    for (int i = 0; i < sub->count; ++i) {
        const arm_metric_binding_t& binding = sub->metric_binding_array[i];
        if (validMetricBinding(binding) != 0) {
            wcDebugf("CSubbuffer::parseMetricBindings, ERROR, found an invalid metric binding at element[%d]", i);
            // One bad entry voids the whole set; the bindings already copied are wiped so that no
            // partial record remains.
            std::memset(&out, 0, sizeof out);
            return 3;
        }
        if (taken[binding.slot]) {
            continue;
        }
        taken[binding.slot] = true;
        TArm4MetricBinding& kept = out.bindings[out.count++];
        kept.slot = binding.slot;
        std::memcpy(kept.metric_id, binding.id.id_u.uint8, sizeof kept.metric_id);
    }
    return 0;
}

int CArm4Subbuffer::parseMetricValues(const arm_buffer4_t* buffer, long charset, TArm4SubbufferMetricValues& out)
{
    std::memset(&out, 0, sizeof out);
    const auto* sub = reinterpret_cast<const arm_subbuffer_metric_values_t*>(
        findFormat(buffer, ARM_SUBBUFFER_METRIC_VALUES));
    if (sub == nullptr || sub->count < 1) {
        return 1;
    }
    if (sub->metric_value_array == nullptr) {
        return 2;
    }
    static_assert(sizeof(TArm4MetricValue) == sizeof(arm_metric_t), "entries are copied unchanged");
    bool taken[ARM_METRIC_MAX_COUNT] = {false};
    for (int i = 0; i < sub->count; ++i) {
        const arm_metric_t& metric = sub->metric_value_array[i];
        // Entries the application marks as not valid are passed over before validMetric, so
        // whatever they contain cannot fail the call.
        if (!metric.valid) {
            continue;
        }
        const int rc = validMetric(metric);
        if (rc != 0) {
            // As with the bindings, a bad entry discards those before it, and validMetric's code
            // goes back to the caller unchanged.
            std::memset(&out, 0, sizeof out);
            return rc;
        }
        if (taken[metric.slot]) {
            continue;
        }
        taken[metric.slot] = true;
        std::memcpy(&out.entries[out.count++], &metric, sizeof metric);
        // The copied entry of the last slot holds only the caller's string pointer, so the text
        // itself goes into out.string32. There is one such field, and taken lets only the first
        // entry of this slot reach it.
        if (metric.slot == ARM_METRIC_MAX_ARRAY_INDEX) {
            // Cut to the field; a null string is the empty one.
            const char* text = metric.metric_u.string32;
            const TArmTextSpan span = CArmCharset::Measure(charset, text, kMetricStringLimit);
            CArmCharset::ToUTF8(charset, text, span.bytes, out.string32, ARM4_METRIC_STRING_FIELD);
        }
    }
    return 0;
}

int CArm4Subbuffer::parseSystemAddress(const arm_buffer4_t* buffer, TArm4SubbufferSystemAddress& out)
{
    std::memset(&out, 0, sizeof out);
    const auto* sub = reinterpret_cast<const arm_subbuffer_system_address_t*>(
        findFormat(buffer, ARM_SUBBUFFER_SYSTEM_ADDRESS));
    if (sub == nullptr) {
        return 1;
    }
    // Must come before the copy below, which uses address_length as a byte count without another
    // check. On failure out stays zeroed.
    const int rc = validSystemAddress(*sub);
    if (rc != 0) {
        return rc;
    }
    out.format = sub->address_format;
    out.address_length = sub->address_length;
    if (sub->address_length > 0) {
        std::memcpy(out.address, sub->address, static_cast<size_t>(sub->address_length));
    }
    // The id is copied in either case; this flag, reduced to 0 or 1, tells whether it means
    // anything.
    out.valid = sub->id_valid ? 1 : 0;
    std::memcpy(out.id, sub->id.id_u.uint8, sizeof out.id);
    return 0;
}

bool CArm4Subbuffer::parseUser(const arm_buffer4_t* buffer, long charset, TArm4SubbufferUser& out)
{
    std::memset(&out, 0, sizeof out);
    const auto* sub = reinterpret_cast<const arm_subbuffer_user_t*>(findFormat(buffer, ARM_SUBBUFFER_USER));
    if (sub == nullptr) {
        return false;
    }
    const TArmTextSpan span = CArmCharset::Measure(charset, sub->name, kUserNameLimit);
    // A name over the limit rejects the whole user sub-buffer, id included, instead of being cut
    // as a string metric is: a shortened name could be taken for another user.
    if (span.tooLong) {
        wcDebugf("CSubbuffer::parseUser, found a user name that's too big[%d]", static_cast<int>(span.chars));
        return false;
    }
    if (CArmCharset::ToUTF8(charset, sub->name, span.bytes, out.name, sizeof out.name) < 0) {
        return false;
    }
    out.id_valid = sub->id_valid ? 1 : 0;
    std::memcpy(out.id, sub->id.id_u.uint8, sizeof out.id);
    return true;
}

bool CArm4Subbuffer::parseDiagnosticSubbuffer(const arm_buffer4_t* buffer, long charset, char* out, size_t size)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    std::memset(out, 0, size);
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_diag_detail_t*>(findFormat(buffer, ARM_SUBBUFFER_DIAG_DETAIL));
    if (sub == nullptr) {
        return false;
    }
    const TArmTextSpan span = CArmCharset::Measure(charset, sub->diag_detail, kDiagDetailLimit);
    if (span.tooLong) {
        wcDebugf("CSubbuffer::parseDiagnosticSubbuffer, found a diag detail that's too big[%d]",
                 static_cast<int>(span.chars));
        return false;
    }
    // kDiagDetailLimit applies to the source text; this second bound applies to the UTF-8 output,
    // which never gets more than ARM4_DIAG_DETAIL_FIELD bytes however large the caller's buffer
    // is.
    return CArmCharset::ToUTF8(charset, sub->diag_detail, span.bytes, out, std::min(size, ARM4_DIAG_DETAIL_FIELD)) >= 0;
}

bool CArm4Subbuffer::parseAppIdentityNameKeyValues(const arm_buffer4_t* buffer, long charset, char* area,
                                                   size_t size)
{
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_app_identity_t*>(findFormat(buffer, ARM_SUBBUFFER_APP_IDENTITY));
    // Returns before the area is wrapped, so without this sub-buffer its bytes stay as they were
    // and are not zeroed.
    if (sub == nullptr || area == nullptr) {
        return false;
    }
    // The layout is names, mark, name and value pairs, mark. The name "Tier" with the property
    // "Env" = "prod" takes 5 + 1 + 4 + 5 + 1 = 16 bytes.
    CPackedArea packed(area, size);
    int appended = 0;
    int written = ConsumeContextNames(packed, sub->context_name_array,
                                      ItemCount(sub->context_name_count, sub->context_name_array), charset, appended);
    packed.EndMark();
    // If the names filled the area the properties are left out, but the second mark is still
    // written, so a reader finds two closed lists.
    if (!packed.Full()) {
        std::vector<TArm4Property> kept;
        KeepProperties(sub->identity_property_array,
                       ItemCount(sub->identity_property_count, sub->identity_property_array), charset, kept);
        written += ConsumeProperties(packed, kept);
    }
    packed.EndMark();
    return written > 0;
}

bool CArm4Subbuffer::parseAppContextValues(const arm_buffer4_t* buffer, long charset, char* area, size_t size)
{
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_app_context_t*>(findFormat(buffer, ARM_SUBBUFFER_APP_CONTEXT));
    if (sub == nullptr || area == nullptr) {
        return false;
    }
    CPackedArea packed(area, size);
    const int count = ItemCount(sub->context_value_count, sub->context_value_array);
    int appended = 0;
    for (int i = 0; i < count && appended < kMaxItems && !packed.Full(); ++i) {
        if (ConsumeContextValue(packed, sub->context_value_array[i], charset, ARM4_PROPERTY_VALUE_MAX_CHARS)) {
            ++appended;
        }
    }
    packed.EndMark();
    return appended > 0;
}

bool CArm4Subbuffer::parseTranIdentityNameKeyValues(const arm_buffer4_t* buffer, long charset, char* area,
                                                    size_t size)
{
    if (area == nullptr) {
        return false;
    }
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_tran_identity_t*>(findFormat(buffer, ARM_SUBBUFFER_TRAN_IDENTITY));
    CPackedArea packed(area, size);
    int appended = 0;
    // This name is put first to match parseTranContextValues, whose first value is the URI or a
    // blank. Names and values pair up by position, so the two functions must change together.
    packed.Consume("URI", kContextNameReserve, kNameFull);
    ++appended;
    if (sub == nullptr) {
        // The smallest identity: "URI" with its terminator and two marks, 6 bytes. It counts as
        // success although the application gave nothing.
        packed.EndMark();
        packed.EndMark();
        return true;
    }
    int written = ConsumeContextNames(packed, sub->context_name_array,
                                      ItemCount(sub->context_name_count, sub->context_name_array), charset, appended);
    packed.EndMark();
    if (!packed.Full()) {
        std::vector<TArm4Property> kept;
        // The URI is also kept as a property named "URII". It goes in ahead of the caller's
        // properties, so the cap cannot push it out, and the sort then places it by name.
        if (validURI(sub->uri, charset)) {
            TArm4Property uri;
            const std::string uriName = RawInCharset(charset, "URII");
            // pair only points at uriName's bytes, so uriName has to outlive the validProperty
            // call.
            arm_property_t pair = {uriName.data(), sub->uri};
            if (validProperty(&pair, charset, uri, ARM4_URI_MAX_CHARS)) {
                kept.push_back(std::move(uri));
            }
        }
        KeepProperties(sub->identity_property_array,
                       ItemCount(sub->identity_property_count, sub->identity_property_array), charset, kept);
        written += ConsumeProperties(packed, kept);
    }
    packed.EndMark();
    // "URI" itself is not counted: a sub-buffer that adds no valid name, property or URI gives
    // false, unlike an absent one.
    return written > 0;
}

bool CArm4Subbuffer::parseTranContextValues(const arm_buffer4_t* buffer, long charset, char* area, size_t size)
{
    if (area == nullptr) {
        return false;
    }
    const auto* sub =
        reinterpret_cast<const arm_subbuffer_tran_context_t*>(findFormat(buffer, ARM_SUBBUFFER_TRAN_CONTEXT));
    CPackedArea packed(area, size);
    if (sub == nullptr) {
        // Fills the place of the "URI" name, so that an identity without a sub-buffer still has
        // its one value.
        packed.Consume(Blank(), kItemReserve, kValueFull);
        packed.EndMark();
        return true;
    }
    if (validURI(sub->uri, charset)) {
        std::string uri;
        if (convertBounded(charset, sub->uri, ARM4_URI_MAX_CHARS, uri) && packed.Consume(uri, kItemReserve, kValueFull)) {
            wcDebugf("Found a valid URI context value\n");
        }
    } else {
        // Without this blank the caller's first value would move into the URI's place and each
        // later one would pair with the wrong name.
        packed.Consume(Blank(), kItemReserve, kValueFull);
    }
    const int count = ItemCount(sub->context_value_count, sub->context_value_array);
    // Only the room in the area ends this loop early; kMaxItems is not applied here.
    for (int i = 0; i < count && !packed.Full(); ++i) {
        ConsumeContextValue(packed, sub->context_value_array[i], charset, ARM4_PROPERTY_VALUE_MAX_CHARS);
    }
    packed.EndMark();
    // The blank counts as written, so a sub-buffer with neither a valid URI nor any values still
    // gives true if the blank fitted.
    return packed.Written() > 0;
}

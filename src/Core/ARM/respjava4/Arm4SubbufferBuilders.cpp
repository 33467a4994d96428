/*
 * Turns the Object[] and primitive-array forms of the ARM 4.0 sub-buffers into the C structures
 * the client library reads. Each builder answers a null object with kNothingDone, otherwise zeroes
 * the structure, sets its format, and fills it from the Java elements. Variable-length data goes
 * into the call's scratch or a caller's stack array, and the structure only points to it, so both
 * must outlive the ARM call. The perf variants share their bodies with the plain ones and differ
 * in pinning texts or using stack arrays. A result other than 0 means the structure must not be
 * passed on.
 */
#include "respjava4/Arm4SubbufferBuilders.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "respjava4/Arm4JavaCodes.h"
#include "respjava4/CJniCallScratch.h"
#include "respjava4/JavaArrays.h"

using namespace arm4java;

namespace {

// Local references a native holds besides the pinned values: its sub-buffer
// elements, their fixed elements and the pinned single texts.
constexpr jint kHeldReferences = 32;

// The fixed elements of an Object[] sub-buffer form, deleted on leaving
// unless handed to the scratch.
template <int N>
class CFixedElements {
public:
    explicit CFixedElements(JNIEnv* env) : VEnv(env) {}
    // Null entries are those that were null in Java, were never reached by Read, or were handed
    // over by Take.
    ~CFixedElements()
    {
        for (jobject e : VElements) {
            if (e != nullptr) {
                VEnv->DeleteLocalRef(e);
            }
        }
    }
    // A copy would delete the same local references a second time.
    CFixedElements(const CFixedElements&) = delete;
    CFixedElements& operator=(const CFixedElements&) = delete;

    // The object must be an Object[]. When an element cannot be read, those already fetched stay
    // in VElements and the destructor releases them.
    int Read(jobject obj)
    {
        if (!IsA(VEnv, obj, EShape::Objects)) {
            return kBadArgument;
        }
        jobjectArray array = static_cast<jobjectArray>(obj);
        for (int i = 0; i < N; ++i) {
            if (ReadElement(VEnv, array, i, VElements[i]) != 0) {
                return kJniFailed;
            }
        }
        return 0;
    }
    // The reference is only lent: it is gone once this object leaves scope, unless Take was called
    // for it.
    jobject operator[](int i) const { return VElements[i]; }
    // The scratch takes the reference over.
    jobject Take(int i)
    {
        jobject e = VElements[i];
        // Emptying the slot keeps the destructor from deleting a reference that now has another
        // owner.
        VElements[i] = nullptr;
        return e;
    }

private:
    JNIEnv* VEnv;
    jobject VElements[N] = {};
};

// A text element of a sub-buffer: null, or a byte[].
int ElementText(CJniCallScratch& scratch, jobject element, bool pin, const char*& out)
{
    // Cleared first, so a null element or one of the wrong type leaves a null text. With pin set,
    // the caller still owns the element's reference and has to hand it to the scratch, as
    // BuildUser does with Keep and Take.
    out = nullptr;
    if (element == nullptr) {
        return 0;
    }
    if (!IsA(scratch.Env(), element, EShape::Bytes)) {
        return kBadArgument;
    }
    return TextOf(scratch, static_cast<jbyteArray>(element), pin, true, false, out);
}

// The texts of an Object[] of byte[] (null elements stay null). The array
// is the scratch's when count fits the stack, else an allocated one.
int TextList(CJniCallScratch& scratch, jobject obj, bool pin, const arm_char_t** stack, jsize stackEntries,
             const arm_char_t**& out, arm_int32_t& count)
{
    // Both outputs are cleared here and set only at the very end, so a failure part way leaves no
    // list behind.
    JNIEnv* env = scratch.Env();
    out = nullptr;
    count = 0;
    if (obj == nullptr) {
        return 0;
    }
    if (!IsA(env, obj, EShape::Objects)) {
        return kBadArgument;
    }
    jobjectArray array = static_cast<jobjectArray>(obj);
    const jsize n = env->GetArrayLength(array);
    // An empty array is treated like a null one: no list and a count of 0.
    if (n == 0) {
        return 0;
    }
    // Callers without a stack array pass null and 0; since n is at least 1 here, their list is
    // allocated.
    const arm_char_t** list = n <= stackEntries ? stack : scratch.AllocateArray<const arm_char_t*>(static_cast<size_t>(n));
    if (list == nullptr) {
        return kNoMemory;
    }
    // Each pinned value keeps its reference until the call is over, beside
    // those the native already holds.
    if (pin && env->EnsureLocalCapacity(n + kHeldReferences) != 0) {
        ClearException(env);
        return kNoMemory;
    }
    // The list may be an uninitialised stack array. Null elements are skipped below, so their
    // entries must already be null; positions then still match the Java array.
    for (jsize i = 0; i < n; ++i) {
        list[i] = nullptr;
    }
    for (jsize i = 0; i < n; ++i) {
        jobject element = nullptr;
        if (ReadElement(env, array, i, element) != 0) {
            return kJniFailed;
        }
        if (element == nullptr) {
            continue;
        }
        if (!IsA(env, element, EShape::Bytes)) {
            // TextOf has not been given this element yet, so this exit has to release it itself.
            env->DeleteLocalRef(element);
            return kBadArgument;
        }
        // Pinned texts keep their reference in the scratch until the call is over.
        const int rc = TextOf(scratch, static_cast<jbyteArray>(element), pin, true, true, list[i]);
        if (rc != 0) {
            return rc;
        }
    }
    out = list;
    count = n;
    return 0;
}

// Names and values of an identity: one property per name; the value is
// null when the values array is absent or shorter.
int PropertyList(CJniCallScratch& scratch, jobject names, jobject values, const arm_property_t*& out,
                 arm_int32_t& count)
{
    out = nullptr;
    count = 0;
    const arm_char_t** nameTexts = nullptr;
    const arm_char_t** valueTexts = nullptr;
    arm_int32_t nameCount = 0, valueCount = 0;
    // Identities are built without pinning and without a stack array, so both lists come from the
    // scratch.
    int rc = TextList(scratch, names, false, nullptr, 0, nameTexts, nameCount);
    if (rc == 0) {
        rc = TextList(scratch, values, false, nullptr, 0, valueTexts, valueCount);
    }
    // Values without names make no properties; this is a success with count 0, not an error.
    if (rc != 0 || nameCount == 0) {
        return rc;
    }
    arm_property_t* properties = scratch.AllocateArray<arm_property_t>(static_cast<size_t>(nameCount));
    if (properties == nullptr) {
        return kNoMemory;
    }
    for (arm_int32_t i = 0; i < nameCount; ++i) {
        properties[i].name = nameTexts[i];
        // With 3 names and 2 values the third property has a null value. Values beyond the last
        // name are ignored.
        properties[i].value = i < valueCount ? valueTexts[i] : nullptr;
    }
    out = properties;
    count = nameCount;
    return 0;
}

// Shared body of the plain and perf user builders. Element 1 is the name and element 2 the id, and
// either may be null.
int BuildUser(JNIEnv* env, arm_subbuffer_user_t* sb, jobject obj, CJniCallScratch& scratch, bool pin)
{
    // The structure is not touched on this path and may hold garbage, so the caller must not use
    // it after kNothingDone. The other builders behave alike.
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_USER;
    CFixedElements<3> e(env);
    int rc = e.Read(obj);
    if (rc != 0) {
        return rc;
    }
    sb->id_valid = e[0] != nullptr ? ARM_TRUE : ARM_FALSE;
    if (e[2] != nullptr) {
        if (!IsA(env, e[2], EShape::Bytes)) {
            return kBadArgument;
        }
        bool absent = false;
        rc = ReadId(env, static_cast<jbyteArray>(e[2]), &sb->id, absent);
        if (rc != 0) {
            return rc;
        }
    }
    rc = ElementText(scratch, e[1], pin, sb->name);
    // A pinned name depends on its byte[] reference, so that reference moves to the scratch before
    // e is destroyed. Without a pin, or without a name, the destructor deletes it as usual.
    if (rc == 0 && pin && sb->name != nullptr) {
        scratch.Keep(e.Take(1));
    }
    return rc;
}

int BuildDiagDetail(JNIEnv* env, arm_subbuffer_diag_detail_t* sb, jobject obj, CJniCallScratch& scratch, bool pin)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_DIAG_DETAIL;
    CFixedElements<1> e(env);
    int rc = e.Read(obj);
    if (rc == 0) {
        rc = ElementText(scratch, e[0], pin, sb->diag_detail);
    }
    // The pinned text has to survive the destruction of e, as in BuildUser.
    if (rc == 0 && pin && sb->diag_detail != nullptr) {
        scratch.Keep(e.Take(0));
    }
    return rc;
}

// Zips four parallel arrays into metric entries: formats, usages, valid flags and values. The
// formats array alone sets the count; null formats mean no metrics.
int BuildMetricValues(JNIEnv* env, arm_subbuffer_metric_values_t* sb, jobject obj, CJniCallScratch& scratch,
                      arm_metric_t* stack, jsize stackEntries)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_METRIC_VALUES;
    CFixedElements<4> e(env);
    int rc = e.Read(obj);
    if (rc != 0) {
        return rc;
    }
    jobject formats = e[0], usages = e[1], valid = e[2], values = e[3];
    // Formats, usages and values may each be null, but the valid flags get no such exemption, even
    // when there are no metrics.
    if ((formats != nullptr && !IsA(env, formats, EShape::Bytes)) ||
        (usages != nullptr && !IsA(env, usages, EShape::Shorts)) || !IsA(env, valid, EShape::Booleans) ||
        (values != nullptr && !IsA(env, values, EShape::Objects))) {
        return kBadArgument;
    }
    const jsize count = formats == nullptr ? 0 : env->GetArrayLength(static_cast<jarray>(formats));
    // Each metric needs its flag: 3 formats with 2 flags are refused. Extra flags are ignored.
    if (env->GetArrayLength(static_cast<jarray>(valid)) < count) {
        return kBadArgument;
    }
    if (count == 0) {
        return 0;
    }
    // A caller's stack array serves when the count fits; the plain builder passes 0 entries and so
    // allocates for any count.
    arm_metric_t* entries =
        count <= stackEntries ? stack : scratch.AllocateArray<arm_metric_t>(static_cast<size_t>(count));
    if (entries == nullptr) {
        return kNoMemory;
    }
    // A stack array arrives uninitialised. Metrics marked invalid skip the value step below, so
    // this is what makes their value zero.
    std::memset(entries, 0, sizeof(arm_metric_t) * static_cast<size_t>(count));
    for (jsize i = 0; i < count; ++i) {
        jbyte format = 0;
        jshort usage = 0;
        jboolean isValid = JNI_FALSE;
        env->GetByteArrayRegion(static_cast<jbyteArray>(formats), i, 1, &format);
        // Usages may be absent or shorter than formats. With 3 formats and 1 usage, entries 1 and
        // 2 get usage 0.
        if (usages != nullptr && i < env->GetArrayLength(static_cast<jarray>(usages))) {
            env->GetShortArrayRegion(static_cast<jshortArray>(usages), i, 1, &usage);
        }
        env->GetBooleanArrayRegion(static_cast<jbooleanArray>(valid), i, 1, &isValid);
        if (ClearException(env) != 0) {
            return kJniFailed;
        }
        arm_metric_t& m = entries[i];
        // The slot is the position in the Java arrays, the same numbering
        // set_metric_bindings_subbuffer uses. Invalid metrics keep their entry, so later slots do
        // not shift.
        m.slot = static_cast<arm_metric_slot_t>(i);
        m.format = static_cast<arm_metric_format_t>(format);
        m.usage = usage;
        m.valid = isValid == JNI_TRUE ? ARM_TRUE : ARM_FALSE;
        // Values are looked at only for valid metrics, so a null values array is accepted as long
        // as none is marked valid. The format must be set before this call, since the helper
        // switches on it.
        if (m.valid == ARM_TRUE) {
            rc = set_metric_values_subbuffer_helper(env, &m, static_cast<jobjectArray>(values), i, scratch);
            if (rc != 0) {
                return rc;
            }
        }
    }
    // Set only once all entries are filled; after an error the structure still says 0 metrics with
    // a null array.
    sb->count = count;
    sb->metric_value_array = entries;
    return 0;
}

// Element 0 is the list of context values and element 1 the URI. The list may use the caller's
// stack array, while the URI is a single text.
int BuildContext(JNIEnv* env, arm_subbuffer_tran_context_t* sb, jobject obj, CJniCallScratch& scratch,
                 const arm_char_t** stack, jsize stackEntries, bool pin)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_TRAN_CONTEXT;
    CFixedElements<2> e(env);
    int rc = e.Read(obj);
    if (rc == 0) {
        rc = TextList(scratch, e[0], pin, stack, stackEntries, sb->context_value_array, sb->context_value_count);
    }
    if (rc == 0) {
        rc = ElementText(scratch, e[1], pin, sb->uri);
        if (rc == 0 && pin && sb->uri != nullptr) {
            scratch.Keep(e.Take(1));
        }
    }
    // The URI can fail after the list has been set. All fields are cleared together so that no
    // half-built context stays in the structure.
    if (rc != 0) {
        sb->context_value_count = 0;
        sb->context_value_array = nullptr;
        sb->uri = nullptr;
    }
    return rc;
}

// Low 32 bits of a float product that has been truncated through 64 bits.
arm_uint32_t Low32(float product)
{
    // The route through signed 64 bits matters because converting a negative float straight to an
    // unsigned type is undefined. A product of -1073741824 becomes 3221225472.
    return static_cast<arm_uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}

}  // namespace

int exception_thrown(JNIEnv* env)
{
    return ClearException(env);
}

// Expresses a float as value / divisor with a large divisor, to keep precision in integers. For
// 2.5 the whole part is 2, the divisor 2147483647 / 2 = 1073741823 and the value 2684354560, which
// divides back to about 2.5.
void FloatToValueAndDivisor(float f, arm_uint32_t& value, arm_uint32_t& divisor)
{
    constexpr int64_t kMax = 2147483647;
    const float maxAsFloat = static_cast<float>(kMax);  // 2^31
    // NaN needs its own test because every ordered comparison with it is false; it would otherwise
    // reach the integer conversion, which is undefined for it.
    if (std::isnan(f) || f <= -2147483648.0f) {
        value = 0;
        divisor = 1;
        return;
    }
    // M rounds up to 2^31 as a float: from there on the truncation has no
    // meaningful divisor, so 2^31 is clamped like anything above it.
    if (f >= maxAsFloat) {
        value = static_cast<arm_uint32_t>(kMax);
        divisor = 1;
        return;
    }
    const int64_t t = static_cast<int64_t>(f);
    // Covers fractions between -1 and 1 and keeps the division below from dividing by zero. For
    // 0.5 the value is 1073741824 over 2147483647.
    if (t == 0) {
        value = Low32(f * maxAsFloat);
        divisor = static_cast<arm_uint32_t>(kMax);
        return;
    }
    const int64_t d = kMax / t;
    const int32_t d32 = (d > INT32_MAX || d < INT32_MIN) ? INT32_MIN : static_cast<int32_t>(d);
    divisor = static_cast<arm_uint32_t>(d32);
    value = Low32(f * static_cast<float>(d32));
}

// Reads one metric's value, which Java wraps in an array of its own, into the union member its
// format selects. A null values array is an error, but a short array or a null element gives zero.
int set_metric_values_subbuffer_helper(JNIEnv* env, arm_metric_t* metric, jobjectArray values, jsize index,
                                       CJniCallScratch& scratch)
{
    if (values == nullptr) {
        return kBadArgument;
    }
    std::memset(&metric->metric_u, 0, sizeof metric->metric_u);
    if (index >= env->GetArrayLength(values)) {
        return 0;  // a missing value is 0
    }
    jobject element = nullptr;
    if (ReadElement(env, values, index, element) != 0) {
        return kJniFailed;
    }
    if (element == nullptr) {
        return 0;
    }
    int rc = 0;
    // Checks the element's type and that it holds at least one entry before get reads it. Failure
    // is reported through the captured rc, and the number keeps its initial 0 if the check fails.
    auto first = [&](EShape shape, auto get, auto& into) {
        if (!IsA(env, element, shape) || env->GetArrayLength(static_cast<jarray>(element)) < 1) {
            rc = kBadArgument;
            return;
        }
        get(into);
        if (ClearException(env) != 0) {
            rc = kJniFailed;
        }
    };
    switch (metric->format) {
    case ARM_METRIC_FORMAT_COUNTER32:
    case ARM_METRIC_FORMAT_GAUGE32:
    case ARM_METRIC_FORMAT_NUMERICID32: {
        jint v = 0;
        first(EShape::Ints, [&](jint& x) { env->GetIntArrayRegion(static_cast<jintArray>(element), 0, 1, &x); }, v);
        // One 32-bit member is written for all three formats, as they share the union's storage;
        // the Java int's bits are kept.
        metric->metric_u.counter32 = static_cast<arm_uint32_t>(v);
        break;
    }
    case ARM_METRIC_FORMAT_COUNTER64:
    case ARM_METRIC_FORMAT_GAUGE64:
    case ARM_METRIC_FORMAT_NUMERICID64: {
        jlong v = 0;
        first(EShape::Longs, [&](jlong& x) { env->GetLongArrayRegion(static_cast<jlongArray>(element), 0, 1, &x); },
              v);
        // Same as the 32-bit case, with one 64-bit member standing for three formats.
        metric->metric_u.counter64 = static_cast<arm_uint64_t>(v);
        break;
    }
    case ARM_METRIC_FORMAT_CNTRDIVR32:
    case ARM_METRIC_FORMAT_GAUGEDIVR32: {
        jfloat v = 0;
        first(EShape::Floats,
              [&](jfloat& x) { env->GetFloatArrayRegion(static_cast<jfloatArray>(element), 0, 1, &x); }, v);
        // Converted only after a successful read; on failure the union stays zero.
        if (rc == 0) {
            FloatToValueAndDivisor(v, metric->metric_u.counterdivisor32.counter,
                                   metric->metric_u.counterdivisor32.divisor);
        }
        break;
    }
    case ARM_METRIC_FORMAT_STRING32: {
        if (!IsA(env, element, EShape::Bytes)) {
            rc = kBadArgument;
            break;
        }
        const char* text = nullptr;
        // Not pinned, because the element's reference is deleted below while the ARM call still
        // has to read the text.
        rc = TextOf(scratch, static_cast<jbyteArray>(element), false, false, false, text);
        metric->metric_u.string32 = text;
        break;
    }
    default:
        break;  // no value; the client library judges the format
    }
    if (rc != 0) {
        // A failed metric carries no partial value.
        std::memset(&metric->metric_u, 0, sizeof metric->metric_u);
    }
    // All cases break to this one exit, so the reference is released on success and failure alike.
    // In a long metric list the references would otherwise pile up until the native returns.
    env->DeleteLocalRef(element);
    return rc;
}

int set_user_subbuffer(JNIEnv* env, arm_subbuffer_user_t* sb, jobject obj, CJniCallScratch& scratch)
{
    return BuildUser(env, sb, obj, scratch, false);
}

// The pinned name stays tied to the scratch, so the scratch must live until the ARM call has
// returned.
int set_user_perf_subbuffer(JNIEnv* env, arm_subbuffer_user_t* sb, jobject obj, CJniCallScratch& scratch)
{
    return BuildUser(env, sb, obj, scratch, true);
}

// Here the object is the long[] itself and not an Object[] around it; only its first entry is
// used.
int set_arrival_time_subbuffer(JNIEnv* env, arm_subbuffer_arrival_time_t* sb, jobject obj, CJniCallScratch&)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_ARRIVAL_TIME;
    if (!IsA(env, obj, EShape::Longs) || env->GetArrayLength(static_cast<jarray>(obj)) < 1) {
        return kBadArgument;
    }
    jlong t = 0;
    env->GetLongArrayRegion(static_cast<jlongArray>(obj), 0, 1, &t);
    if (ClearException(env) != 0) {
        return kJniFailed;
    }
    // Carried over unchanged, in the form armGetArrivalTime gave it to Java.
    sb->opaque_time = t;
    return 0;
}

// Passing no stack array makes BuildMetricValues allocate the entries from the scratch.
int set_metric_values_subbuffer(JNIEnv* env, arm_subbuffer_metric_values_t* sb, jobject obj,
                                CJniCallScratch& scratch)
{
    return BuildMetricValues(env, sb, obj, scratch, nullptr, 0);
}

// Taking the array by reference fixes its size in the type, so a caller cannot pass one that does
// not match kMetricStackEntries.
int set_metric_values_perf_subbuffer(JNIEnv* env, arm_subbuffer_metric_values_t* sb, jobject obj,
                                     CJniCallScratch& scratch, arm_metric_t (&stack)[kMetricStackEntries])
{
    return BuildMetricValues(env, sb, obj, scratch, stack, kMetricStackEntries);
}

// Element 0 is a short[] with the address format and the id-valid flag, element 1 the address
// bytes and element 2 the id. Only the last two may be null.
int set_system_address_subbuffer(JNIEnv* env, arm_subbuffer_system_address_t* sb, jobject obj,
                                 CJniCallScratch& scratch)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_SYSTEM_ADDRESS;
    CFixedElements<3> e(env);
    int rc = e.Read(obj);
    if (rc != 0) {
        return rc;
    }
    if (!IsA(env, e[0], EShape::Shorts) || env->GetArrayLength(static_cast<jarray>(e[0])) < 2 ||
        (e[1] != nullptr && !IsA(env, e[1], EShape::Bytes)) || (e[2] != nullptr && !IsA(env, e[2], EShape::Bytes))) {
        return kBadArgument;
    }
    jshort shorts[2] = {};
    env->GetShortArrayRegion(static_cast<jshortArray>(e[0]), 0, 2, shorts);
    if (ClearException(env) != 0) {
        return kJniFailed;
    }
    sb->address_format = shorts[0];
    sb->id_valid = shorts[1];
    bool absent = false;
    // Whether the id counts is told by the flag from the short array, so absent is not consulted.
    rc = ReadId(env, static_cast<jbyteArray>(e[2]), &sb->id, absent);
    if (rc != 0) {
        return rc;
    }
    if (e[1] != nullptr) {
        const jsize n = env->GetArrayLength(static_cast<jarray>(e[1]));
        if (n > INT16_MAX) {
            return kBadArgument;  // the length field holds 16 bits
        }
        if (n > 0) {
            // The address is copied into the scratch, since the structure keeps only a pointer and
            // e releases its references on return.
            auto* address = scratch.AllocateArray<arm_uint8_t>(static_cast<size_t>(n));
            if (address == nullptr) {
                return kNoMemory;
            }
            env->GetByteArrayRegion(static_cast<jbyteArray>(e[1]), 0, n, reinterpret_cast<jbyte*>(address));
            if (ClearException(env) != 0) {
                return kJniFailed;
            }
            // Pointer and length are set together after the copy succeeded; a null or empty array
            // leaves both zero.
            sb->address = address;
            sb->address_length = static_cast<arm_int16_t>(n);
        }
    }
    return 0;
}

int set_diag_detail_subbuffer(JNIEnv* env, arm_subbuffer_diag_detail_t* sb, jobject obj, CJniCallScratch& scratch)
{
    return BuildDiagDetail(env, sb, obj, scratch, false);
}

// Differs from the plain form only in pinning the text, whose reference then passes to the
// scratch.
int set_diag_detail_perf_subbuffer(JNIEnv* env, arm_subbuffer_diag_detail_t* sb, jobject obj,
                                   CJniCallScratch& scratch)
{
    return BuildDiagDetail(env, sb, obj, scratch, true);
}

// Element 0 holds the property names, element 1 their values and element 2 the context names. A
// failure in the properties skips the context names.
int set_app_identity_subbuffer(JNIEnv* env, arm_subbuffer_app_identity_t* sb, jobject obj,
                               CJniCallScratch& scratch)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_APP_IDENTITY;
    CFixedElements<3> e(env);
    int rc = e.Read(obj);
    if (rc == 0) {
        rc = PropertyList(scratch, e[0], e[1], sb->identity_property_array, sb->identity_property_count);
    }
    if (rc == 0) {
        rc = TextList(scratch, e[2], false, nullptr, 0, sb->context_name_array, sb->context_name_count);
    }
    return rc;
}

// The only element is the list of context values; when it is null, the sub-buffer is still valid
// with a count of 0.
int set_app_context_subbuffer(JNIEnv* env, arm_subbuffer_app_context_t* sb, jobject obj, CJniCallScratch& scratch)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_APP_CONTEXT;
    CFixedElements<1> e(env);
    int rc = e.Read(obj);
    if (rc == 0) {
        rc = TextList(scratch, e[0], false, nullptr, 0, sb->context_value_array, sb->context_value_count);
    }
    return rc;
}

// Laid out like the application identity, with the URI as a fourth element. No text is pinned, so
// nothing has to be handed to Keep.
int set_tran_identity_subbuffer(JNIEnv* env, arm_subbuffer_tran_identity_t* sb, jobject obj,
                                CJniCallScratch& scratch)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_TRAN_IDENTITY;
    CFixedElements<4> e(env);
    int rc = e.Read(obj);
    if (rc == 0) {
        rc = PropertyList(scratch, e[0], e[1], sb->identity_property_array, sb->identity_property_count);
    }
    if (rc == 0) {
        rc = TextList(scratch, e[2], false, nullptr, 0, sb->context_name_array, sb->context_name_count);
    }
    if (rc == 0) {
        rc = ElementText(scratch, e[3], false, sb->uri);
    }
    return rc;
}

int set_tran_context_subbuffer(JNIEnv* env, arm_subbuffer_tran_context_t* sb, jobject obj, CJniCallScratch& scratch)
{
    return BuildContext(env, sb, obj, scratch, nullptr, 0, false);
}

// Pins its texts and lets up to kContextStackEntries values use the caller's array, which must
// outlive the ARM call.
int set_tran_context_perf_subbuffer(JNIEnv* env, arm_subbuffer_tran_context_t* sb, jobject obj,
                                    CJniCallScratch& scratch, const arm_char_t* (&stack)[kContextStackEntries])
{
    return BuildContext(env, sb, obj, scratch, stack, kContextStackEntries, true);
}

// Binds metric ids to slots; the position of an id in the Java array is its slot.
int set_metric_bindings_subbuffer(JNIEnv* env, arm_subbuffer_metric_bindings_t* sb, jobject obj,
                                  CJniCallScratch& scratch)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_METRIC_BINDINGS;
    CFixedElements<1> e(env);
    int rc = e.Read(obj);
    if (rc != 0) {
        return rc;
    }
    if (e[0] == nullptr) {
        return 0;
    }
    if (!IsA(env, e[0], EShape::Objects)) {
        return kBadArgument;
    }
    jobjectArray ids = static_cast<jobjectArray>(e[0]);
    const jsize n = env->GetArrayLength(ids);
    if (n == 0) {
        return 0;
    }
    // Sized for all n positions, though null ids are skipped and the used entries are packed at
    // the front.
    arm_metric_binding_t* bindings = scratch.AllocateArray<arm_metric_binding_t>(static_cast<size_t>(n));
    if (bindings == nullptr) {
        return kNoMemory;
    }
    arm_int32_t count = 0;
    for (jsize i = 0; i < n; ++i) {
        jobject id = nullptr;
        if (ReadElement(env, ids, i, id) != 0) {
            return kJniFailed;
        }
        if (id == nullptr) {
            continue;
        }
        bool absent = false;
        // A slot is 8 bits: an index past 255 cannot be named.
        rc = !IsA(env, id, EShape::Bytes) || i > 255
                 ? kBadArgument
                 : ReadId(env, static_cast<jbyteArray>(id), &bindings[count].id, absent);
        // Released before rc is tested, so an error exit does not keep it.
        env->DeleteLocalRef(id);
        if (rc != 0) {
            return rc;
        }
        // The slot comes from i and not from count: for id, null, id the two bindings get slots 0
        // and 2.
        bindings[count].slot = static_cast<arm_metric_slot_t>(i);
        ++count;
    }
    sb->count = count;
    // When all ids are null the allocated array goes unused and the structure looks the same as
    // for an empty list.
    sb->metric_binding_array = count > 0 ? bindings : nullptr;
    return 0;
}

// The object is an int[] whose first entry is the charset number. The number is not checked here,
// so an unknown one reaches the client library.
int set_charset_subbuffer(JNIEnv* env, arm_subbuffer_charset_t* sb, jobject obj, CJniCallScratch&)
{
    if (obj == nullptr) {
        return kNothingDone;
    }
    std::memset(sb, 0, sizeof *sb);
    sb->header.format = ARM_SUBBUFFER_CHARSET;
    if (!IsA(env, obj, EShape::Ints) || env->GetArrayLength(static_cast<jarray>(obj)) < 1) {
        return kBadArgument;
    }
    jint charset = 0;
    env->GetIntArrayRegion(static_cast<jintArray>(obj), 0, 1, &charset);
    if (ClearException(env) != 0) {
        return kJniFailed;
    }
    sb->charset = charset;
    sb->flags = 0;
    return 0;
}

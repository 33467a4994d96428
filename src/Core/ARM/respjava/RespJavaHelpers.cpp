/*
 * Moves metric and correlator data between Java objects and the flat byte buffers of the ARM
 * calls. Each reader looks up the class and its getters, checks the object's type, calls the
 * getters and writes the values at fixed offsets, marking what is present in flag bytes 4 and 5.
 * setCorrelatorToJava goes the other way after an engine call. The buffers belong to the caller,
 * who must zero them and write the format word first, because flags are ORed in. Java exceptions
 * are generally turned into return codes and cleared, since few JNI calls are allowed while one is
 * pending.
 */
#include "respjava/RespJavaHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "arm.h"

using namespace respjava;

extern "C" {
// The ARM 2.0 metric type names by type 1 to 10.
JNIEXPORT extern const char Metrics[10][20];
// The extern declaration above is needed because a const array at this level would otherwise not
// be exported. Type t is at index t - 1. The longest names have 15 characters, so each row ends in
// NULs.
const char Metrics[10][20] = {"ARM_Counter32",   "ARM_Counter64",   "ARM_CntrDivr32", "ARM_Gauge32",
                              "ARM_Gauge64",     "ARM_GaugeDivr32", "ARM_NumericID32", "ARM_NumericID64",
                              "ARM_String8",     "ARM_String32"};
}

namespace {

constexpr const char* kMetricInfo = "com/kestrana/vakt/respjava/MetricInfo";
constexpr const char* kMetricData = "com/kestrana/vakt/respjava/MetricData";
constexpr const char* kCorrelator = "com/kestrana/vakt/respjava/Correlator";
// A metric keeps its array index as its slot number, so a null element leaves a gap and does not
// shift the later ones.
constexpr int kSlots = 7;
constexpr size_t kMetricAt = 8;
// This is 8 + 8 * 6, the start of the seventh slot. A 32-byte string is written here whatever its
// index.
constexpr size_t kStringAt = 56;
constexpr size_t kMetaEntryAt = 8;
// An entry is a 4-byte type followed by the 44-byte name, so entry 2 starts at 8 + 48 * 2 = 104.
constexpr size_t kMetaEntrySize = 48;
constexpr size_t kMetaNameSize = 44;

// A local reference deleted on leaving.
class CLocalRef {
public:
    // Takes ownership of the reference; null is allowed and is not deleted. Copying is disabled
    // because two owners would delete the same reference. Inside the metric loops this frees each
    // element at the end of its turn, not when the native returns.
    CLocalRef(JNIEnv* env, jobject ref) : VEnv(env), VRef(ref) {}
    ~CLocalRef()
    {
        if (VRef != nullptr) {
            VEnv->DeleteLocalRef(VRef);
        }
    }
    CLocalRef(const CLocalRef&) = delete;
    CLocalRef& operator=(const CLocalRef&) = delete;
    jobject Get() const { return VRef; }

private:
    JNIEnv* VEnv;
    jobject VRef;
};

// On failure cls is null, so no method may be looked up on it; callers ensure this by going on
// only while rc is 0.
int Lookup(JNIEnv* env, const char* className, jclass& cls)
{
    cls = findAClass(env, className);
    return cls == nullptr ? kNoClass : 0;
}

int Method(JNIEnv* env, jclass cls, const char* name, const char* signature, jmethodID& id)
{
    id = getAMethodID(env, cls, name, signature);
    return id == nullptr ? kNoMethod : 0;
}

void PutWord(char* data, size_t at, uint32_t word)
{
    // memcpy allows any offset, aligned or not, and stores the word in the machine's own byte
    // order.
    std::memcpy(data + at, &word, sizeof word);
}

}  // namespace

int exceptionOccurred(JNIEnv* env)
{
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionClear();
        return 1;
    }
    return 0;
}

jclass findAClass(JNIEnv* env, const char* name)
{
    jclass cls = env->FindClass(name);
    // FindClass reports an unknown class by throwing, so the exception is cleared and null stands
    // for it.
    if (exceptionOccurred(env) != 0) {
        return nullptr;
    }
    return cls;
}

jmethodID getAMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (exceptionOccurred(env) != 0) {
        return nullptr;
    }
    return id;
}

int getAUTFString(JNIEnv* env, jstring text, char* buffer, size_t size)
{
    // Without this check size - 1 below would wrap round.
    if (size == 0) {
        return 0;
    }
    // Emptied first, so a null text or a failed read still leaves a terminated string.
    buffer[0] = '\0';
    if (text == nullptr) {
        return 0;
    }
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) {
        exceptionOccurred(env);
        return kNoClass;
    }
    size_t n = std::strlen(chars);
    // chars[n] is the first byte dropped. With size 5 and two 3-byte characters, n starts at 4,
    // inside the second one, and backs up to 3, which keeps the first whole.
    if (n > size - 1) {
        n = size - 1;
        // Never half a character: back over continuation bytes.
        while (n > 0 && (static_cast<unsigned char>(chars[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memcpy(buffer, chars, n);
    buffer[n] = '\0';
    env->ReleaseStringUTFChars(text, chars);
    return 0;
}

// Cuts blanks in place. For two spaces, "ab", a space and a newline, n falls from 6 to 4, lead
// becomes 2, and three bytes move: "ab" and its NUL. A newline is removed only at the end.
void trim(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n')) {
        --n;
    }
    // Ending the text before the leading blanks are counted stops that loop at n at the latest, so
    // n - lead cannot go below zero, even for a text of blanks only.
    text[n] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ' || text[lead] == '\t') {
        ++lead;
    }
    // Source and target overlap, hence memmove.
    std::memmove(text, text + lead, n - lead + 1);
}

int getCorrelatorLength(const char* correlator)
{
    // Read as unsigned, or a byte of 0x80 and above would turn negative. The high byte comes
    // first: 01 2C gives 300.
    const auto* b = reinterpret_cast<const unsigned char*>(correlator);
    return (b[0] << 8) | b[1];
}

void setCorrelatorLength(char* correlator, int length)
{
    // Only the low 16 bits of the length are stored.
    correlator[0] = static_cast<char>((length >> 8) & 0xFF);
    correlator[1] = static_cast<char>(length & 0xFF);
}

// Lookup failures are returned, but once the loop runs, the first bad element merely ends it: the
// entries already written stay valid and the result is 0.
int getMetricInfoFromJava(JNIEnv* env, jobjectArray metrics, char* meta)
{
    jclass cls = nullptr;
    jmethodID getType = nullptr, getDesc = nullptr;
    int rc = Lookup(env, kMetricInfo, cls);
    // Made before rc is checked, so the class reference is also released on the early return.
    CLocalRef clsRef(env, cls);
    if (rc == 0) rc = Method(env, cls, "getType", "()I", getType);
    if (rc == 0) rc = Method(env, cls, "getDesc", "()Ljava/lang/String;", getDesc);
    if (rc != 0) {
        return rc;
    }
    const jsize n = std::min<jsize>(env->GetArrayLength(metrics), kSlots);
    for (jsize i = 0; i < n; ++i) {
        CLocalRef info(env, env->GetObjectArrayElement(metrics, i));
        if (exceptionOccurred(env) != 0) {
            break;
        }
        if (info.Get() == nullptr) {
            continue;
        }
        // The method IDs belong to this class; calling them on an unrelated object is undefined in
        // JNI.
        if (env->IsInstanceOf(info.Get(), cls) != JNI_TRUE) {
            break;  // not a MetricInfo: read no further, like a failed getter
        }
        const jint type = env->CallIntMethod(info.Get(), getType);
        if (exceptionOccurred(env) != 0) {
            break;
        }
        CLocalRef desc(env, env->CallObjectMethod(info.Get(), getDesc));
        if (exceptionOccurred(env) != 0) {
            break;
        }
        if (type == 0) {
            continue;
        }
        // Larger than the name field, which leaves a little room for blanks that trim removes
        // before the cut to 44 bytes.
        char name[50];
        if (getAUTFString(env, static_cast<jstring>(desc.Get()), name, sizeof name) != 0) {
            break;
        }
        trim(name);
        char* entry = meta + kMetaEntryAt + kMetaEntrySize * static_cast<size_t>(i);
        PutWord(entry, 0, static_cast<uint32_t>(type));
        std::memset(entry + 4, 0, kMetaNameSize);
        // A name of 44 bytes or more fills the field without a NUL; a shorter one is followed by
        // the zeros set above.
        std::memcpy(entry + 4, name, std::min(std::strlen(name), kMetaNameSize));
        // Slot 0 is the highest bit: i = 2 sets 0x20. It is set last, so an entry that failed
        // earlier is never marked as present.
        meta[5] = static_cast<char>(meta[5] | (0x80 >> i));
    }
    return 0;
}

// Stricter than getMetricInfoFromJava: an element that cannot be read, or is of another class,
// fails the whole call, so values are not reported in part.
int getMetricDataFromJava(JNIEnv* env, jobjectArray metrics, char* data)
{
    jclass cls = nullptr;
    jmethodID getType = nullptr, getValue1 = nullptr, getValue2 = nullptr, getString = nullptr;
    int rc = Lookup(env, kMetricData, cls);
    CLocalRef clsRef(env, cls);
    // The signature must match the Java method exactly, return type included; otherwise the lookup
    // gives kNoMethod and the remaining ones are skipped.
    if (rc == 0) rc = Method(env, cls, "getType", "()I", getType);
    if (rc == 0) rc = Method(env, cls, "getValue1", "()J", getValue1);
    if (rc == 0) rc = Method(env, cls, "getValue2", "()J", getValue2);
    if (rc == 0) rc = Method(env, cls, "getStringValue", "()Ljava/lang/String;", getString);
    if (rc != 0) {
        return rc;
    }
    const jsize n = std::min<jsize>(env->GetArrayLength(metrics), kSlots);
    for (jsize i = 0; i < n; ++i) {
        CLocalRef metric(env, env->GetObjectArrayElement(metrics, i));
        if (exceptionOccurred(env) != 0) {
            return kNoClass;
        }
        if (metric.Get() == nullptr) {
            continue;
        }
        if (env->IsInstanceOf(metric.Get(), cls) != JNI_TRUE) {
            return kNoClass;
        }
        const jint type = env->CallIntMethod(metric.Get(), getType);
        if (exceptionOccurred(env) != 0) return kNoClass;
        const jlong value1 = env->CallLongMethod(metric.Get(), getValue1);
        if (exceptionOccurred(env) != 0) return kNoClass;
        const jlong value2 = env->CallLongMethod(metric.Get(), getValue2);
        if (exceptionOccurred(env) != 0) return kNoClass;
        const size_t slot = kMetricAt + 8 * static_cast<size_t>(i);
        switch (type) {
        case ARM_Counter32:
        case ARM_Gauge32:
        case ARM_NumericID32:
            // Only the low 32 bits of the Java long are kept.
            PutWord(data, slot, static_cast<uint32_t>(value1));
            break;
        case ARM_Counter64:
        case ARM_Gauge64:
        case ARM_NumericID64:
            // value2 goes first here, the reverse of the divider types below. On a little-endian
            // machine value1 is therefore the upper half: 1 and 0 read as 4294967296.
            PutWord(data, slot, static_cast<uint32_t>(value2));
            PutWord(data, slot + 4, static_cast<uint32_t>(value1));
            break;
        case ARM_CntrDivr32:
        case ARM_GaugeDivr32:
            // Two separate 32-bit words, value1 and then value2.
            PutWord(data, slot, static_cast<uint32_t>(value1));
            PutWord(data, slot + 4, static_cast<uint32_t>(value2));
            break;
        case ARM_String8:
        case ARM_String32: {
            CLocalRef text(env, env->CallObjectMethod(metric.Get(), getString));
            // Room for the longest string of 32 bytes and the NUL, which is not copied into the
            // slot.
            char chars[33];
            if (exceptionOccurred(env) != 0 ||
                getAUTFString(env, static_cast<jstring>(text.Get()), chars, sizeof chars) != 0) {
                return kNoClass;
            }
            // A string of exactly 8 or 32 bytes fills its place with no NUL; shorter ones are
            // padded with zeros.
            const size_t room = type == ARM_String8 ? 8 : 32;
            char* into = data + (type == ARM_String8 ? slot : kStringAt);
            std::memset(into, 0, room);
            std::memcpy(into, chars, std::min(std::strlen(chars), room));
            break;
        }
        case 0:
            // Continues the for loop, not the switch, and so skips the presence bit below.
            continue;
        default:
            break;  // presence bit only
        }
        data[5] = static_cast<char>(data[5] | (0x80 >> i));
    }
    return 0;
}

// Flags are ORed into byte 4, so a request for a new correlator and a parent can both be set. The
// input array is used only when the parent flag is true.
int getCorrelatorFromJava(JNIEnv* env, jobject correlator, char* data)
{
    jclass cls = nullptr;
    jmethodID fromParent = nullptr, requested = nullptr, input = nullptr;
    int rc = Lookup(env, kCorrelator, cls);
    CLocalRef clsRef(env, cls);
    if (rc == 0) rc = Method(env, cls, "getARMCorrFromParent", "()Z", fromParent);
    if (rc == 0) rc = Method(env, cls, "getARMCorrRequested", "()Z", requested);
    if (rc == 0) rc = Method(env, cls, "getInputCorrelator", "()[B", input);
    if (rc != 0) {
        return rc;
    }
    if (env->IsInstanceOf(correlator, cls) != JNI_TRUE) {
        return kNoClass;
    }
    const jboolean parent = env->CallBooleanMethod(correlator, fromParent);
    if (exceptionOccurred(env) != 0) return kNoClass;
    const jboolean request = env->CallBooleanMethod(correlator, requested);
    if (exceptionOccurred(env) != 0) return kNoClass;
    CLocalRef bytes(env, env->CallObjectMethod(correlator, input));
    if (exceptionOccurred(env) != 0) return kNoClass;
    if (request == JNI_TRUE) {
        data[4] = static_cast<char>(data[4] | ARM_CORR_REQUESTED);
    }
    if (parent == JNI_TRUE) {
        data[4] = static_cast<char>(data[4] | ARM_CORR_PARENT_PRESENT);
        jbyteArray array = static_cast<jbyteArray>(bytes.Get());
        const jsize n = array == nullptr ? 0 : env->GetArrayLength(array);
        // A flagged parent must have bytes, and no more than the field holds, because the copy
        // below writes straight into the buffer.
        if (n < 1 || n > static_cast<jsize>(kCorrelatorMax)) {
            return kNullArgument;
        }
        // The array is copied from its first byte, so it has to carry its own two length bytes.
        env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(data + kCorrelatorAt));
        if (exceptionOccurred(env) != 0) return kNoClass;
    }
    return 0;
}

int setCorrelatorToJava(JNIEnv* env, jobject correlator, const char* data)
{
    // Nothing was generated: success, and the Java object stays as it was.
    if ((data[4] & ARM_CORR_GENERATED) == 0) {
        return 0;
    }
    jclass cls = nullptr;
    jmethodID generated = nullptr, output = nullptr;
    int rc = Lookup(env, kCorrelator, cls);
    CLocalRef clsRef(env, cls);
    if (rc == 0) rc = Method(env, cls, "setARMCorrGenerated", "(Z)V", generated);
    if (rc == 0) rc = Method(env, cls, "setOutputCorrelator", "([B)V", output);
    if (rc != 0) {
        return rc;
    }
    if (env->IsInstanceOf(correlator, cls) != JNI_TRUE) {
        return kNoClass;
    }
    env->CallVoidMethod(correlator, generated, JNI_TRUE);
    if (exceptionOccurred(env) != 0) return kNoClass;
    // The length word comes from the engine's reply: bounded by the field.
    const jsize n = std::min<jsize>(getCorrelatorLength(data + kCorrelatorAt), kCorrelatorMax);
    CLocalRef bytes(env, env->NewByteArray(n));
    if (bytes.Get() == nullptr || exceptionOccurred(env) != 0) return kNoClass;
    // Copying starts at the length bytes, so Java receives the same layout that getInputCorrelator
    // must supply when this correlator is later used as a parent.
    env->SetByteArrayRegion(static_cast<jbyteArray>(bytes.Get()), 0, n,
                            reinterpret_cast<const jbyte*>(data + kCorrelatorAt));
    if (exceptionOccurred(env) != 0) return kNoClass;
    env->CallVoidMethod(correlator, output, bytes.Get());
    if (exceptionOccurred(env) != 0) return kNoClass;
    return 0;
}

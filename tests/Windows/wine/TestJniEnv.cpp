/*
 * Supplies enough of the JNI function table to run native methods without a Java VM. The
 * constructor fills the table, and natives then call the functions here, which treat each
 * reference as a pointer to a TObject. Tests build arguments with methods such as Bytes and
 * String, run the native, and read results back with methods such as BytesOf. The pending
 * exception and the count of unreleased pointers live in one process-wide state that each new
 * CTestJni clears, so only one should be in use at a time.
 */
#include "tests/Windows/wine/TestJniEnv.h"

#include <cstring>
#include <map>

// The kind decides which TObject field holds the content: text, elements or raw. A class has only
// its signature.
enum EKind { kString, kClass, kObjects, kPrimitive };

struct CTestJni::TObject {
    EKind kind = kString;
    std::string signature;  // "[B", "[Ljava/lang/Object;", a class name
    // Bytes per element, set by Fill. Length divides by it, so a primitive array has to be filled
    // before use.
    size_t elementSize = 0;
    std::vector<unsigned char> raw;
    std::vector<jobject> elements;
    std::u16string text;
    // Kept until the object goes, even after release. Each string has its own allocation, so
    // pointers already handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<std::string>> utf;  // characters handed out
    bool refuseChars = false;
    // Makes region reads raise and pinning return null; writes ignore it.
    bool raiseOnRead = false;
};

namespace {

using TObject = CTestJni::TObject;

// The natives of one test run on one thread: the VM state of that run.
struct TVmState {
    bool pending = false;
    // Goes up with each pinned array or string and down with each release; 0 means they balance.
    int outstanding = 0;
};
TVmState* g_state = nullptr;

TObject* Of(const void* ref) { return const_cast<TObject*>(static_cast<const TObject*>(ref)); }

// Only sets the flag. As in JNI, the native goes on running and has to check for the exception
// itself.
void Raise() { g_state->pending = true; }

// Classes live as long as the process: natives keep global references.
jclass ClassNamed(const char* name)
{
    static std::map<std::string, std::unique_ptr<TObject>> classes;
    // The first use of a name creates its class and later uses return the same pointer, so any
    // name is found.
    auto& c = classes[name];
    if (!c) {
        c = std::make_unique<TObject>();
        c->kind = kClass;
        c->signature = name;
    }
    return reinterpret_cast<jclass>(c.get());
}

// Counts elements, not bytes: 16 raw bytes of jlong give 2. Strings and classes give 0.
jsize Length(const TObject* o)
{
    if (o->kind == kObjects) return static_cast<jsize>(o->elements.size());
    if (o->kind == kPrimitive) return static_cast<jsize>(o->raw.size() / o->elementSize);
    return 0;
}

// With length 5, start 3 and n 2 pass, but n 3 does not. Start 5 passes with n 0.
bool InRange(const TObject* o, jsize start, jsize n)
{
    return start >= 0 && n >= 0 && start + n <= Length(o);
}

// On failure the exception is set and the caller's buffer stays untouched.
void ReadRegion(jarray array, jsize start, jsize n, void* out)
{
    TObject* o = Of(array);
    if (o->raiseOnRead || !InRange(o, start, n)) {
        Raise();
        return;
    }
    // Offsets are in bytes: start 2 in a jint array skips 8.
    std::memcpy(out, o->raw.data() + static_cast<size_t>(start) * o->elementSize, static_cast<size_t>(n) * o->elementSize);
}

void WriteRegion(jarray array, jsize start, jsize n, const void* in)
{
    TObject* o = Of(array);
    if (!InRange(o, start, n)) {
        Raise();
        return;
    }
    std::memcpy(o->raw.data() + static_cast<size_t>(start) * o->elementSize, in, static_cast<size_t>(n) * o->elementSize);
}

// Returns the array's own storage, so a native's writes take effect at once and release has
// nothing to copy back. Refusal gives null without an exception and without counting.
void* Pin(jarray array)
{
    TObject* o = Of(array);
    if (o->raiseOnRead) return nullptr;
    ++g_state->outstanding;
    return o->raw.data();
}

void Unpin(void*) { --g_state->outstanding; }

std::string ModifiedUtf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        // A zero character takes the two-byte form C0 80, so the result has no zero byte inside
        // and can be read as a C string.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // U+20AC becomes E2 82 AC. Surrogates are encoded one by one, three bytes each, as
            // modified UTF-8 requires.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

jclass JNICALL FindClass(JNIEnv*, const char* name) { return ClassNamed(name); }
jboolean JNICALL ExceptionCheck(JNIEnv*) { return g_state->pending ? JNI_TRUE : JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) { g_state->pending = false; }
jthrowable JNICALL ExceptionOccurred(JNIEnv*)
{
    // No exception object is kept, so the Throwable class itself serves as a non-null reference.
    return g_state->pending ? reinterpret_cast<jthrowable>(ClassNamed("java/lang/Throwable")) : nullptr;
}
// References are not counted. A global reference to a test object therefore lasts only as long as
// its owner keeps the object.
jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) { return o; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jint JNICALL EnsureLocalCapacity(JNIEnv*, jint) { return 0; }

jboolean JNICALL IsInstanceOf(JNIEnv*, jobject obj, jclass cls)
{
    // JNI lets null be cast to any class, so it counts as an instance.
    if (obj == nullptr) return JNI_TRUE;
    const std::string& want = Of(cls)->signature;
    const std::string& have = Of(obj)->signature;
    // Types are compared by signature text; beyond Object and Object[] no inheritance is known.
    if (want == have || want == "java/lang/Object") return JNI_TRUE;
    // Every array of objects is an Object[].
    return want == "[Ljava/lang/Object;" && Of(obj)->kind == kObjects ? JNI_TRUE : JNI_FALSE;
}

jsize JNICALL GetArrayLength(JNIEnv*, jarray a) { return Length(Of(a)); }

jobject JNICALL GetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i)
{
    TObject* o = Of(a);
    if (i < 0 || i >= Length(o)) {
        Raise();
        return nullptr;
    }
    return o->elements[static_cast<size_t>(i)];
}

// The region functions differ only in their pointer type. The size copied comes from the object,
// so the array must have been built with the same element type.
void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize s, jsize n, jbyte* out) { ReadRegion(a, s, n, out); }
void JNICALL GetBooleanArrayRegion(JNIEnv*, jbooleanArray a, jsize s, jsize n, jboolean* out) { ReadRegion(a, s, n, out); }
void JNICALL GetShortArrayRegion(JNIEnv*, jshortArray a, jsize s, jsize n, jshort* out) { ReadRegion(a, s, n, out); }
void JNICALL GetIntArrayRegion(JNIEnv*, jintArray a, jsize s, jsize n, jint* out) { ReadRegion(a, s, n, out); }
void JNICALL GetLongArrayRegion(JNIEnv*, jlongArray a, jsize s, jsize n, jlong* out) { ReadRegion(a, s, n, out); }
void JNICALL GetFloatArrayRegion(JNIEnv*, jfloatArray a, jsize s, jsize n, jfloat* out) { ReadRegion(a, s, n, out); }
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize s, jsize n, const jbyte* in) { WriteRegion(a, s, n, in); }
void JNICALL SetLongArrayRegion(JNIEnv*, jlongArray a, jsize s, jsize n, const jlong* in) { WriteRegion(a, s, n, in); }

jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray a, jboolean* copy)
{
    // No copy is made: the pointer leads to the array itself.
    if (copy != nullptr) *copy = JNI_FALSE;
    return static_cast<jbyte*>(Pin(a));
}
// The release mode is ignored, because writes through the pointer already reached the array.
void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte* e, jint) { Unpin(e); }
jint* JNICALL GetIntArrayElements(JNIEnv*, jintArray a, jboolean* copy)
{
    if (copy != nullptr) *copy = JNI_FALSE;
    return static_cast<jint*>(Pin(a));
}
void JNICALL ReleaseIntArrayElements(JNIEnv*, jintArray, jint* e, jint) { Unpin(e); }
jlong* JNICALL GetLongArrayElements(JNIEnv*, jlongArray a, jboolean* copy)
{
    if (copy != nullptr) *copy = JNI_FALSE;
    return static_cast<jlong*>(Pin(a));
}
void JNICALL ReleaseLongArrayElements(JNIEnv*, jlongArray, jlong* e, jint) { Unpin(e); }

// Counts UTF-16 units, so a surrogate pair counts as 2.
jsize JNICALL GetStringLength(JNIEnv*, jstring s) { return static_cast<jsize>(Of(s)->text.size()); }
void JNICALL GetStringRegion(JNIEnv*, jstring s, jsize start, jsize n, jchar* out)
{
    const std::u16string& t = Of(s)->text;
    if (start < 0 || n < 0 || static_cast<size_t>(start + n) > t.size()) {
        Raise();
        return;
    }
    // Copies exactly n units and adds no terminator.
    std::memcpy(out, t.data() + start, static_cast<size_t>(n) * sizeof(jchar));
}

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean* copy)
{
    TObject* o = Of(s);
    if (copy != nullptr) *copy = JNI_TRUE;
    if (o->refuseChars) {
        Raise();  // OutOfMemoryError
        return nullptr;
    }
    // Every call converts anew and hands out a separate string, which needs its own release.
    o->utf.push_back(std::make_unique<std::string>(ModifiedUtf8(o->text)));
    ++g_state->outstanding;
    return o->utf.back()->c_str();
}
// Lowers the count only; the characters are freed with the string object.
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) { --g_state->outstanding; }

}  // namespace

// New objects come from the env, as from a VM.
namespace {
// Set from construction to destruction of a CTestJni; the two functions below need it to own what
// they create.
CTestJni* g_jni = nullptr;

jbyteArray JNICALL NewByteArray(JNIEnv*, jsize n) { return g_jni->Bytes(static_cast<size_t>(n), 0); }
jstring JNICALL NewString(JNIEnv*, const jchar* chars, jsize n)
{
    // Takes exactly n units, so chars needs no terminator and may contain zeros.
    return g_jni->String(std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(n)));
}
}  // namespace

CTestJni::CTestJni()
{
    static TVmState state;
    // The static state outlives each CTestJni, so it is cleared here to keep an earlier test's
    // exception or count from carrying over.
    state = TVmState();
    g_state = &state;
    g_jni = this;
    // A native that uses a further JNI function needs it written above and entered here.
    VTable.FindClass = FindClass;
    VTable.ExceptionCheck = ExceptionCheck;
    VTable.ExceptionClear = ExceptionClear;
    VTable.ExceptionOccurred = ExceptionOccurred;
    VTable.NewGlobalRef = NewGlobalRef;
    VTable.DeleteLocalRef = DeleteLocalRef;
    VTable.EnsureLocalCapacity = EnsureLocalCapacity;
    VTable.IsInstanceOf = IsInstanceOf;
    VTable.GetArrayLength = GetArrayLength;
    VTable.GetObjectArrayElement = GetObjectArrayElement;
    VTable.GetByteArrayRegion = GetByteArrayRegion;
    VTable.GetBooleanArrayRegion = GetBooleanArrayRegion;
    VTable.GetShortArrayRegion = GetShortArrayRegion;
    VTable.GetIntArrayRegion = GetIntArrayRegion;
    VTable.GetLongArrayRegion = GetLongArrayRegion;
    VTable.GetFloatArrayRegion = GetFloatArrayRegion;
    VTable.SetByteArrayRegion = SetByteArrayRegion;
    VTable.SetLongArrayRegion = SetLongArrayRegion;
    VTable.GetByteArrayElements = GetByteArrayElements;
    VTable.ReleaseByteArrayElements = ReleaseByteArrayElements;
    VTable.GetIntArrayElements = GetIntArrayElements;
    VTable.ReleaseIntArrayElements = ReleaseIntArrayElements;
    VTable.GetLongArrayElements = GetLongArrayElements;
    VTable.ReleaseLongArrayElements = ReleaseLongArrayElements;
    VTable.GetStringLength = GetStringLength;
    VTable.GetStringRegion = GetStringRegion;
    VTable.GetStringUTFChars = GetStringUTFChars;
    VTable.ReleaseStringUTFChars = ReleaseStringUTFChars;
    VTable.NewByteArray = NewByteArray;
    VTable.NewString = NewString;
    VEnv.functions = &VTable;
}

CTestJni::~CTestJni()
{
    g_jni = nullptr;
}

// The object belongs to VObjects through its own allocation, so the returned pointer stays valid
// as more are made. kind must be a value of EKind.
CTestJni::TObject* CTestJni::Make(int kind)
{
    VObjects.push_back(std::make_unique<TObject>());
    VObjects.back()->kind = static_cast<EKind>(kind);
    return VObjects.back().get();
}

jstring CTestJni::String(const std::u16string& text)
{
    TObject* o = Make(kString);
    o->signature = "java/lang/String";
    o->text = text;
    return reinterpret_cast<jstring>(o);
}

jstring CTestJni::String(const std::string& ascii)
{
    // Widens byte by byte, which is right for ASCII only; UTF-8 sequences are not decoded.
    return String(std::u16string(ascii.begin(), ascii.end()));
}

namespace {
// Copies the values as raw bytes: three jints give 12 bytes with an element size of 4.
template <class T>
TObject* Fill(TObject* o, const char* signature, const std::vector<T>& values)
{
    o->signature = signature;
    o->elementSize = sizeof(T);
    o->raw.resize(values.size() * sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not get.
    if (!values.empty()) std::memcpy(o->raw.data(), values.data(), o->raw.size());
    return o;
}
}  // namespace

jbyteArray CTestJni::Bytes(const std::vector<unsigned char>& bytes)
{
    return reinterpret_cast<jbyteArray>(Fill(Make(kPrimitive), "[B", bytes));
}
jbyteArray CTestJni::Bytes(size_t n, unsigned char fill) { return Bytes(std::vector<unsigned char>(n, fill)); }
jshortArray CTestJni::Shorts(const std::vector<jshort>& v) { return reinterpret_cast<jshortArray>(Fill(Make(kPrimitive), "[S", v)); }
jintArray CTestJni::Ints(const std::vector<jint>& v) { return reinterpret_cast<jintArray>(Fill(Make(kPrimitive), "[I", v)); }
jlongArray CTestJni::Longs(const std::vector<jlong>& v) { return reinterpret_cast<jlongArray>(Fill(Make(kPrimitive), "[J", v)); }
jfloatArray CTestJni::Floats(const std::vector<jfloat>& v) { return reinterpret_cast<jfloatArray>(Fill(Make(kPrimitive), "[F", v)); }
jbooleanArray CTestJni::Booleans(const std::vector<jboolean>& v)
{
    return reinterpret_cast<jbooleanArray>(Fill(Make(kPrimitive), "[Z", v));
}

jobjectArray CTestJni::Objects(const std::vector<jobject>& elements)
{
    TObject* o = Make(kObjects);
    o->signature = "[Ljava/lang/Object;";
    // Stores the references only, so the elements must stay alive while the array is used.
    o->elements = elements;
    return reinterpret_cast<jobjectArray>(o);
}

// Returns a copy of the current bytes, including what a native has written.
std::vector<unsigned char> CTestJni::BytesOf(jobject array) const { return Of(array)->raw; }

std::vector<jint> CTestJni::IntsOf(jobject array) const
{
    // The array must hold jints, since the count comes from the bytes: 8 give 2 elements.
    std::vector<jint> out(Of(array)->raw.size() / sizeof(jint));
    if (!out.empty()) std::memcpy(out.data(), Of(array)->raw.data(), out.size() * sizeof(jint));
    return out;
}

std::vector<jlong> CTestJni::LongsOf(jobject array) const
{
    std::vector<jlong> out(Of(array)->raw.size() / sizeof(jlong));
    if (!out.empty()) std::memcpy(out.data(), Of(array)->raw.data(), out.size() * sizeof(jlong));
    return out;
}

std::u16string CTestJni::TextOf(jobject string) const { return Of(string)->text; }

// Stays in force for the object's lifetime, as does RaiseOnRead.
void CTestJni::RefuseChars(jobject string) { Of(string)->refuseChars = true; }
void CTestJni::RaiseOnRead(jobject array) { Of(array)->raiseOnRead = true; }
bool CTestJni::ExceptionPending() const { return g_state->pending; }
// Read after the native returns: above 0 it has kept something, below 0 it released too often.
int CTestJni::Outstanding() const { return g_state->outstanding; }

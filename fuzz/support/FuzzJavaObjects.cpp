/*
 * Builds the Java arguments for native methods out of a fuzz input's bytes. Each builder draws a
 * selector byte, then sizes and contents, so the order of draws decides what an input means.
 * Arrays and strings are charged to VBudget through Spend before they are allocated, and Made
 * turns a Java exception into null. A null can therefore be chosen, over budget or a failed
 * allocation, and code that fills an array tests for it first.
 */
#include "fuzz/support/FuzzJavaObjects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The classes are held as global references, which outlive the native call that found them and
// keep the classes loaded, so the method IDs stay valid.
struct TClasses {
    jclass object, bytes, metricData, metricInfo, correlator;
    jmethodID newData, newInfo, newCorrelator, setFromParent;
};

jclass Global(JNIEnv* env, const char* name)
{
    jclass local = env->FindClass(name);
    if (local == nullptr) {
        std::fprintf(stderr, "class %s not found\n", name);
        std::abort();
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

const TClasses& Classes(JNIEnv* env)
{
    // Looked up once, with the env of the first call; later calls get the same table whatever env
    // they pass.
    static const TClasses classes = [env]() {
        TClasses c{};
        c.object = Global(env, "java/lang/Object");
        c.bytes = Global(env, "[B");
        c.metricData = Global(env, "com/kestrana/vakt/respjava/MetricData");
        c.metricInfo = Global(env, "com/kestrana/vakt/respjava/MetricInfo");
        c.correlator = Global(env, "com/kestrana/vakt/respjava/Correlator");
        // The signatures fix the argument types and order of the NewObject calls below: here int,
        // two longs and a String. Those calls are variadic, so the C++ compiler does not catch a
        // mismatch.
        c.newData = env->GetMethodID(c.metricData, "<init>", "(IJJLjava/lang/String;)V");
        c.newInfo = env->GetMethodID(c.metricInfo, "<init>", "(ILjava/lang/String;)V");
        c.newCorrelator = env->GetMethodID(c.correlator, "<init>", "(Z[B)V");
        c.setFromParent = env->GetMethodID(c.correlator, "setARMCorrFromParent", "(Z)V");
        if (!c.newData || !c.newInfo || !c.newCorrelator || !c.setFromParent) {
            std::fprintf(stderr, "methods of the ARM 2.0 binding classes not found\n");
            std::abort();
        }
        return c;
    }();
    return classes;
}

}  // namespace

CFuzzJavaObjects::CFuzzJavaObjects(JNIEnv* env, FuzzBytes& in) : VEnv(env), VIn(in)
{
    // Fills the table up front, so a missing class or method aborts here and not halfway through
    // an input.
    Classes(env);
}

jclass CFuzzJavaObjects::AnyClass() const
{
    return Classes(VEnv).object;
}

// Compares before subtracting, so the budget cannot go below zero. A refused request costs
// nothing: with 100 left, 101 is refused and a following 100 still passes, leaving 0.
bool CFuzzJavaObjects::Spend(size_t elements)
{
    if (elements > VBudget) {
        return false;
    }
    VBudget -= elements;
    return true;
}

template <class A>
A CFuzzJavaObjects::Made(A array)
{
    // Most JNI functions must not be called with an exception pending, so it is cleared before the
    // next object is built.
    if (VEnv->ExceptionCheck() == JNI_TRUE) {
        VEnv->ExceptionClear();
        return nullptr;
    }
    return array;
}

jbyteArray CFuzzJavaObjects::BytesOf(const std::string& bytes, jsize length)
{
    if (!Spend(static_cast<size_t>(length))) {
        return nullptr;
    }
    jbyteArray a = Made(VEnv->NewByteArray(length));
    if (a != nullptr) {
        // Copies only what fits both sides. A length of 480 with 100 bytes of text gives those 100
        // bytes and 380 zeros, since Java zeroes new arrays; a longer text is cut.
        const jsize head = std::min<jsize>(length, static_cast<jsize>(bytes.size()));
        VEnv->SetByteArrayRegion(a, 0, head, reinterpret_cast<const jbyte*>(bytes.data()));
    }
    return a;
}

jbyteArray CFuzzJavaObjects::Bytes()
{
    const auto size = [](const std::string& s) { return static_cast<jsize>(s.size()); };
    switch (VIn.U8() % 8) {
    case 0:
        return nullptr;
    case 1: {  // a text without terminator
        const std::string t = VIn.Text(255);
        return BytesOf(t, size(t));
    }
    case 2: {  // as the Java side makes texts
        const std::string t = VIn.Text(255) + std::string(2, '\0');
        return BytesOf(t, size(t));
    }
    case 3: {
        const std::string t = VIn.Block();
        return BytesOf(t, size(t));
    }
    case 4: {  // over-long: zeros after a head
        // Two statements, because the operands of one | expression may be evaluated in either
        // order and the input would then read differently between compilers. Bytes 0x12 and 0x34
        // give 4660; the largest length is 65535.
        jsize n = VIn.U8() << 8;
        n |= VIn.U8();
        return BytesOf(VIn.Text(255), n);
    }
    case 5: {  // an ID's length
        std::string id(16, '\0');
        VIn.Fill(&id[0], id.size());
        return BytesOf(id, 16);
    }
    case 6: {  // about a correlator's length
        // Lengths run from 480 to 543, with zeros behind the text where it is shorter.
        const jsize n = 480 + VIn.U8() % 64;
        return BytesOf(VIn.Text(255), n);
    }
    default: {  // short
        const jsize n = VIn.U8() % 4;
        std::string b(static_cast<size_t>(n), '\0');
        VIn.Fill(&b[0], b.size());
        return BytesOf(b, n);
    }
    }
}

// make and set are JNIEnv member pointers and must belong to the same array type A with element
// type E. The elements are raw input bytes, so floats can take odd bit patterns such as NaN.
template <class A, class E, class New, class Set>
A CFuzzJavaObjects::Primitive(jsize n, New make, Set set)
{
    if (!Spend(static_cast<size_t>(n))) {
        return nullptr;
    }
    A a = Made((VEnv->*make)(n));
    if (a != nullptr) {
        std::vector<E> values(static_cast<size_t>(n));
        VIn.Fill(values.data(), values.size() * sizeof(E));
        (VEnv->*set)(a, 0, n, values.data());
    }
    return a;
}

jobjectArray CFuzzJavaObjects::ArrayOf(jclass component, jsize n)
{
    if (!Spend(static_cast<size_t>(n))) {
        return nullptr;
    }
    return Made(VEnv->NewObjectArray(n, component, nullptr));
}

jobjectArray CFuzzJavaObjects::TextArray(jclass component, jsize n)
{
    jobjectArray a = ArrayOf(component, n);
    // Stops once the input is used up, leaving the remaining elements null.
    for (jsize i = 0; a != nullptr && i < n && VIn.Left() > 0; ++i) {
        jbyteArray text = Bytes();
        VEnv->SetObjectArrayElement(a, i, text);
        // The array keeps the element alive; dropping the local reference each round stops them
        // from piling up over a long array.
        VEnv->DeleteLocalRef(text);
    }
    return a;
}

jobject CFuzzJavaObjects::Object(int depth)
{
    const TClasses& c = Classes(VEnv);
    switch (VIn.U8() % 12) {
    case 0:
        return nullptr;
    case 1:
        return Bytes();
    case 2:
        return Primitive<jshortArray, jshort>(VIn.U8() % 8, &JNIEnv::NewShortArray, &JNIEnv::SetShortArrayRegion);
    case 3:
        return Primitive<jintArray, jint>(VIn.U8() % 4, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion);
    case 4:
        return Primitive<jlongArray, jlong>(VIn.U8() % 4, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
    case 5:
        return Primitive<jfloatArray, jfloat>(VIn.U8() % 4, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion);
    case 6: {
        const jsize n = VIn.U8() % 16;
        auto a = Primitive<jbooleanArray, jboolean>(n, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion);
        // A Java boolean is 0 or 1.
        if (a != nullptr) {
            std::vector<jboolean> v(static_cast<size_t>(n));
            VEnv->GetBooleanArrayRegion(a, 0, n, v.data());
            // Keeps the lowest bit of each raw byte: 0x82 becomes 0 and 0xFF becomes 1.
            for (jboolean& b : v) b = b & 1;
            VEnv->SetBooleanArrayRegion(a, 0, n, v.data());
        }
        return a;
    }
    case 7: {  // nested sub-buffer forms
        // Bounds the recursion. Objects starts its elements at depth 1, so arrays can nest at
        // depths 1 and 2, and this case gives null at depth 3.
        if (depth >= 3) {
            return nullptr;
        }
        const jsize n = VIn.U8() % 16;
        jobjectArray a = ArrayOf(c.object, n);
        for (jsize i = 0; a != nullptr && i < n; ++i) {
            jobject e = Object(depth + 1);
            VEnv->SetObjectArrayElement(a, i, e);
            VEnv->DeleteLocalRef(e);
        }
        return a;
    }
    case 8:  // byte[][], its null elements past the input's end
        return TextArray(c.bytes, VIn.U8());
    case 9: {  // over-long: one text at every index
        jsize n = VIn.U8() << 8;
        n |= VIn.U8();
        jbyteArray text = Bytes();
        // A native copies the text once per element: that is what it costs.
        const size_t each = text == nullptr ? 0 : static_cast<size_t>(VEnv->GetArrayLength(text));
        // Charged as n copies of the text, and ArrayOf then charges the n slots: 1000 elements of
        // 300 bytes ask for 300000 and then 1000. A null text costs only the slots and gives an
        // array of nulls.
        jobjectArray a = Spend(static_cast<size_t>(n) * each) ? ArrayOf(c.object, n) : nullptr;
        for (jsize i = 0; a != nullptr && text != nullptr && i < n; ++i) {
            // Each slot refers to the same Java array, so the Java side stays small however large
            // n is.
            VEnv->SetObjectArrayElement(a, i, text);
        }
        VEnv->DeleteLocalRef(text);
        return a;
    }
    case 10:  // not an array at all
        return String();
    default:
        return TextArray(c.object, VIn.U8() % 32);
    }
}

jobjectArray CFuzzJavaObjects::Objects()
{
    // One selector value in four gives a null array; an empty one is possible as well, when n
    // comes out 0.
    if (VIn.U8() % 4 == 0) {
        return nullptr;
    }
    const TClasses& c = Classes(VEnv);
    const jsize n = VIn.U8() % 8;
    jobjectArray a = ArrayOf(c.object, n);
    for (jsize i = 0; a != nullptr && i < n; ++i) {
        jobject e = Object(1);
        VEnv->SetObjectArrayElement(a, i, e);
        VEnv->DeleteLocalRef(e);
    }
    return a;
}

jlongArray CFuzzJavaObjects::Longs()
{
    if (VIn.U8() % 4 == 0) {
        return nullptr;
    }
    return Primitive<jlongArray, jlong>(VIn.U8() % 4, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
}

jstring CFuzzJavaObjects::String()
{
    std::string bytes;
    switch (VIn.U8() % 3) {
    case 0:
        return nullptr;
    case 1:
        bytes = VIn.Text(255);
        break;
    default:
        bytes = VIn.Block();
        break;
    }
    // Any UTF-16 units, unpaired surrogates too.
    std::vector<jchar> units(bytes.size() / 2 + 1);
    std::memcpy(units.data(), bytes.data(), bytes.size() / 2 * 2);
    if (!Spend(units.size())) {
        return nullptr;
    }
    return Made(VEnv->NewString(units.data(), static_cast<jsize>(bytes.size() / 2)));
}

// Shared shape of the two metric arrays: make gets a type and returns the element, drawing its own
// further fields from the input.
template <class Make>
jobjectArray CFuzzJavaObjects::Typed(jclass component, Make make)
{
    if (VIn.U8() % 4 == 0) {
        return nullptr;
    }
    const jsize n = VIn.U8() % 12;  // the natives read 7
    jobjectArray a = ArrayOf(component, n);
    for (jsize i = 0; a != nullptr && i < n; ++i) {
        const uint8_t pick = VIn.U8();
        if (pick % 4 == 0) {
            continue;
        }
        // The high bit asks for an arbitrary int, otherwise the type is 0 to 10. A pick of 13
        // gives type 2, 0x85 draws an int, and 0x84 never gets here because it divides by 4.
        const jint type = pick & 0x80 ? Int() : pick % 11;
        jobject e = Made(make(type));
        VEnv->SetObjectArrayElement(a, i, e);
        VEnv->DeleteLocalRef(e);
    }
    return a;
}

jobjectArray CFuzzJavaObjects::MetricDatas()
{
    const TClasses& c = Classes(VEnv);
    return Typed(c.metricData, [&](jint type) {
        // Drawn into variables first, as the order in which function arguments are evaluated is
        // not fixed.
        const jlong v1 = Long(), v2 = Long();
        jstring text = String();
        jobject data = VEnv->NewObject(c.metricData, c.newData, type, v1, v2, text);
        // DeleteLocalRef is allowed with an exception pending, so this works even if the
        // constructor threw; Typed clears the exception afterwards through Made.
        VEnv->DeleteLocalRef(text);
        return data;
    });
}

jobjectArray CFuzzJavaObjects::MetricInfos()
{
    const TClasses& c = Classes(VEnv);
    return Typed(c.metricInfo, [&](jint type) {
        jstring desc = String();
        jobject info = VEnv->NewObject(c.metricInfo, c.newInfo, type, desc);
        VEnv->DeleteLocalRef(desc);
        return info;
    });
}

jobject CFuzzJavaObjects::Correlator()
{
    const TClasses& c = Classes(VEnv);
    const uint8_t pick = VIn.U8();
    // The remainder chooses null, a plain construction or one followed by setARMCorrFromParent,
    // while bit 0x10 separately sets the requested flag. A pick of 17 leaves 2 and has the bit
    // set, so it does both.
    if (pick % 3 == 0) {
        return nullptr;
    }
    const jboolean requested = pick & 0x10 ? JNI_TRUE : JNI_FALSE;
    jbyteArray parent = Bytes();
    jobject corr = Made(VEnv->NewObject(c.correlator, c.newCorrelator, requested, parent));
    if (corr != nullptr && pick % 3 == 2) {
        // From a parent whatever its input: none, empty or too long.
        VEnv->CallVoidMethod(corr, c.setFromParent, JNI_TRUE);
        // Allocates nothing: it clears an exception thrown by the call above and gives null in
        // that case, else the same object.
        corr = Made(corr);
    }
    VEnv->DeleteLocalRef(parent);
    return corr;
}

// Calls the ARM 4.0 Java natives straight from a test, inside an embedded
// VM, with Java arrays made here; the recording ARM 4.0 library stands in
// for librespmeter4 and keeps what each call received.
#ifndef ARM4_NATIVE_TEST_H
#define ARM4_NATIVE_TEST_H

#include <jni.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/EmbeddedJvm.h"
#include "tests/Core/ARM/respjava4/RecordingArm4.h"
#include "com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation.h"

// Builds the exported JNI symbol, so a test calls the native as a plain C function and passes the
// environment and a class or object argument itself.
#define NATIVE4(name) Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_##name

// Fixture that gives each test a JNI environment, a local reference frame of its own and an empty
// recording. The helpers create Java arrays inside that frame, so tests release nothing, and
// teardown then checks that no exception is pending and that the VM printed nothing new.
class Arm4NativeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = embedded_jvm::Env("");
        ASSERT_NE(env, nullptr);
        // The arrays made by the helpers, and references the natives leave behind, count towards
        // these 512. The frame keeps them from piling up between tests.
        ASSERT_EQ(env->PushLocalFrame(512), 0);
        recording_arm4::Reset();
        // Remembers where the VM's output stood, so messages from earlier tests are not blamed on
        // this one.
        VPrintedBefore = embedded_jvm::Printed().size();
    }
    void TearDown() override
    {
        // The check has to come before the clear, which would hide the exception. The clear then
        // keeps a failure here from spilling into the next test.
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE) << "a native left an exception pending";
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        // Checked JNI names every misuse (a call with an exception pending,
        // local references beyond the frame's capacity).
        EXPECT_EQ(embedded_jvm::Printed().substr(VPrintedBefore), "");
    }

    static std::vector<recording_arm4::TCall>& Calls() { return recording_arm4::Calls(); }
    // Needs at least one recorded call. The reference does not outlive the next recorded call or a
    // reset, since either can move or destroy the element.
    static const recording_arm4::TCall& Last() { return recording_arm4::Calls().back(); }

    jbyteArray Bytes(const std::string& bytes)
    {
        jbyteArray a = env->NewByteArray(static_cast<jsize>(bytes.size()));
        env->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
        return a;
    }
    // A text as the Java side passes it: ending in two zero bytes.
    jbyteArray Str(const std::string& text) { return Bytes(text + std::string(2, '\0')); }
    // IDs are 16 raw bytes, without the two zero bytes that texts carry.
    jbyteArray Id(unsigned char fill) { return Bytes(std::string(16, static_cast<char>(fill))); }
    // Elements may be null, which is how a test leaves a sub-buffer out.
    jobjectArray Objects(std::initializer_list<jobject> items)
    {
        jclass object = env->FindClass("java/lang/Object");
        jobjectArray a = env->NewObjectArray(static_cast<jsize>(items.size()), object, nullptr);
        jsize i = 0;
        for (jobject o : items) env->SetObjectArrayElement(a, i++, o);
        return a;
    }
    // Builds a byte[][] whose rows end in two zero bytes. Each row keeps its local reference until
    // teardown, so the number of texts counts against the frame.
    jobjectArray TextObjects(const std::vector<std::string>& texts)
    {
        jclass bytes = env->FindClass("[B");
        jobjectArray a = env->NewObjectArray(static_cast<jsize>(texts.size()), bytes, nullptr);
        for (size_t i = 0; i < texts.size(); ++i) env->SetObjectArrayElement(a, static_cast<jsize>(i), Str(texts[i]));
        return a;
    }
    jlongArray Longs(std::initializer_list<jlong> v)
    {
        jlongArray a = env->NewLongArray(static_cast<jsize>(v.size()));
        env->SetLongArrayRegion(a, 0, static_cast<jsize>(v.size()), v.begin());
        return a;
    }
    jintArray Ints(std::initializer_list<jint> v)
    {
        jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
        env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.begin());
        return a;
    }
    jshortArray Shorts(std::initializer_list<jshort> v)
    {
        jshortArray a = env->NewShortArray(static_cast<jsize>(v.size()));
        env->SetShortArrayRegion(a, 0, static_cast<jsize>(v.size()), v.begin());
        return a;
    }
    jfloatArray Floats(std::initializer_list<jfloat> v)
    {
        jfloatArray a = env->NewFloatArray(static_cast<jsize>(v.size()));
        env->SetFloatArrayRegion(a, 0, static_cast<jsize>(v.size()), v.begin());
        return a;
    }
    jbooleanArray Booleans(std::initializer_list<bool> v)
    {
        // A bool list cannot be handed to JNI as jboolean storage, so the values are converted
        // into a contiguous buffer first.
        std::vector<jboolean> b;
        for (bool x : v) b.push_back(x ? JNI_TRUE : JNI_FALSE);
        jbooleanArray a = env->NewBooleanArray(static_cast<jsize>(b.size()));
        env->SetBooleanArrayRegion(a, 0, static_cast<jsize>(b.size()), b.data());
        return a;
    }
    std::string Read(jbyteArray a)
    {
        std::string s(static_cast<size_t>(env->GetArrayLength(a)), '\0');
        env->GetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<jbyte*>(&s[0]));
        return s;
    }
    // Reads element 0 only. On an empty array JNI raises an exception, which teardown then
    // reports.
    jlong ReadLong(jlongArray a)
    {
        jlong v = 0;
        env->GetLongArrayRegion(a, 0, 1, &v);
        return v;
    }

    // The start-transaction call with the sub-buffer elements given and an
    // output handle array appended as the sixth element.
    jint StartTransaction(jobject context, jobject arrival, jobject metrics, jobject user)
    {
        // Both output arrays are kept in the fixture so a test can read them after the call. The
        // handle starts at 0 and the correlator is filled with 'k', so untouched bytes can be told
        // from written ones.
        handle = Longs({0});
        correlator = Bytes(std::string(512, 'k'));
        return NATIVE4(armStartTransaction)(env, nullptr, 42, Id(0x11), nullptr, 0, 7,
                                            Objects({context, arrival, metrics, user, nullptr, handle}), correlator);
    }

    JNIEnv* env = nullptr;
    jlongArray handle = nullptr;
    jbyteArray correlator = nullptr;

private:
    size_t VPrintedBefore = 0;
};

#endif

// Calls the ARM 2.0 Java natives straight from a test, inside an embedded
// VM that holds the binding's Java classes; the recording ARM 2.0 library
// stands in for librespmeter.
#ifndef RESP_JAVA_TEST_H
#define RESP_JAVA_TEST_H

#include <jni.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/EmbeddedJvm.h"
#include "tests/Core/ARM/respjava/RecordingArm2.h"
#include "com_kestrana_vakt_respjava_RespJava.h"

// Gives the exported JNI symbol of a native, so a test can call it as a plain C function with env
// as the first argument.
#define NATIVE2(name) Java_com_kestrana_vakt_respjava_RespJava_##name

// Gives each test a clean recorder and its own frame of local references. The natives are called
// from C++, so no return to Java frees the references they and the helpers create; popping the
// frame does.
class RespJavaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = embedded_jvm::Env(RESPJAVA_CLASSPATH);
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(env->PushLocalFrame(512), 0);
        recording_arm2::Reset();
        // The VM's output builds up across tests, so only what is added after this point is held
        // against this test.
        VPrintedBefore = embedded_jvm::Printed().size();
    }
    void TearDown() override
    {
        // Checked and cleared before the frame is popped, so that an exception left by one test
        // cannot disturb the JNI calls of the next.
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE) << "a native left an exception pending";
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        EXPECT_EQ(embedded_jvm::Printed().substr(VPrintedBefore), "");
    }

    static std::vector<recording_arm2::TCall>& Calls() { return recording_arm2::Calls(); }
    // Needs at least one recorded call, since back() on an empty vector is undefined.
    static const recording_arm2::TCall& Last() { return recording_arm2::Calls().back(); }

    jclass Class(const char* name)
    {
        jclass c = env->FindClass(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // The variable arguments must have exactly the JNI types the signature names: a J needs a
    // jlong, and a plain int literal in its place would be read wrongly.
    jobject New(const char* cls, const char* signature, ...)
    {
        jclass c = Class(cls);
        jmethodID init = env->GetMethodID(c, "<init>", signature);
        va_list args;
        va_start(args, signature);
        jobject o = env->NewObjectV(c, init, args);
        va_end(args);
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE);
        return o;
    }
    jstring S(const char* text) { return env->NewStringUTF(text); }
    // Without a text the Java object gets a null String, which is not the same as "".
    jobject Data(jint type, jlong v1, jlong v2, const char* text = nullptr)
    {
        return New("com/kestrana/vakt/respjava/MetricData", "(IJJLjava/lang/String;)V", type, v1, v2,
                   text == nullptr ? nullptr : S(text));
    }
    jobject Info(jint type, const char* desc)
    {
        return New("com/kestrana/vakt/respjava/MetricInfo", "(ILjava/lang/String;)V", type,
                   desc == nullptr ? nullptr : S(desc));
    }
    jobject Corr(bool requested, jbyteArray parent)
    {
        return New("com/kestrana/vakt/respjava/Correlator", "(Z[B)V", requested ? JNI_TRUE : JNI_FALSE, parent);
    }
    // A nullptr among the items becomes a null element, and an empty list gives an array of length
    // 0.
    jobjectArray Array(const char* cls, std::initializer_list<jobject> items)
    {
        jobjectArray a = env->NewObjectArray(static_cast<jsize>(items.size()), Class(cls), nullptr);
        jsize i = 0;
        for (jobject o : items) env->SetObjectArrayElement(a, i++, o);
        return a;
    }
    jobjectArray Datas(std::initializer_list<jobject> items)
    {
        return Array("com/kestrana/vakt/respjava/MetricData", items);
    }
    jobjectArray Infos(std::initializer_list<jobject> items)
    {
        return Array("com/kestrana/vakt/respjava/MetricInfo", items);
    }
    jbyteArray Bytes(const std::string& bytes)
    {
        jbyteArray a = env->NewByteArray(static_cast<jsize>(bytes.size()));
        env->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
        return a;
    }
    // A null array reads as "<null>", which keeps it apart from an empty one, read as "".
    std::string Read(jbyteArray a)
    {
        if (a == nullptr) return "<null>";
        std::string s(static_cast<size_t>(env->GetArrayLength(a)), '\0');
        env->GetByteArrayRegion(a, 0, static_cast<jsize>(s.size()), reinterpret_cast<jbyte*>(&s[0]));
        return s;
    }
    // A getter of a Correlator: its output bytes and whether it was told.
    std::string Output(jobject corr)
    {
        jmethodID get = env->GetMethodID(env->GetObjectClass(corr), "getOutputCorrelator", "()[B");
        auto out = static_cast<jbyteArray>(env->CallObjectMethod(corr, get));
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE);
        return Read(out);
    }
    bool Generated(jobject corr)
    {
        jmethodID get = env->GetMethodID(env->GetObjectClass(corr), "getARMCorrGenerated", "()Z");
        const bool generated = env->CallBooleanMethod(corr, get) == JNI_TRUE;
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE);
        return generated;
    }

    // Fields of a recorded buffer.
    static uint32_t Word(const std::string& data, size_t at)
    {
        // Copied bytewise, since the offset need not be aligned in the string; the value is in
        // host byte order, and at + 4 must not pass the end of data.
        uint32_t w = 0;
        std::memcpy(&w, data.data() + at, sizeof w);
        return w;
    }
    // Goes through unsigned char so that 0xFF reads as 255 and not as -1.
    static unsigned Byte(const std::string& data, size_t at) { return static_cast<unsigned char>(data[at]); }

    JNIEnv* env = nullptr;

private:
    size_t VPrintedBefore = 0;
};

#endif

// The JNIEnv a Java VM hands its natives, for calling exported natives
// without a VM: strings, primitive and object arrays, pending exceptions and
// the classes of arrays, with faults a test can ask for. Every element
// obtained and every string's characters are counted until released.
#ifndef TEST_JNI_ENV_H
#define TEST_JNI_ENV_H

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTestJni {
public:
    CTestJni();
    ~CTestJni();
    CTestJni(const CTestJni&) = delete;
    CTestJni& operator=(const CTestJni&) = delete;

    JNIEnv* Env() { return &VEnv; }

    jstring String(const std::u16string& text);
    jstring String(const std::string& ascii);
    jbyteArray Bytes(const std::vector<unsigned char>& bytes);
    jbyteArray Bytes(size_t n, unsigned char fill);
    jshortArray Shorts(const std::vector<jshort>& values);
    jintArray Ints(const std::vector<jint>& values);
    jlongArray Longs(const std::vector<jlong>& values);
    jfloatArray Floats(const std::vector<jfloat>& values);
    jbooleanArray Booleans(const std::vector<jboolean>& values);
    jobjectArray Objects(const std::vector<jobject>& elements);

    std::vector<unsigned char> BytesOf(jobject array) const;
    std::vector<jint> IntsOf(jobject array) const;
    std::vector<jlong> LongsOf(jobject array) const;
    std::u16string TextOf(jobject string) const;

    // Faults: the string's characters cannot be had; reading the array's
    // elements raises an exception.
    void RefuseChars(jobject string);
    void RaiseOnRead(jobject array);

    bool ExceptionPending() const;
    // Elements and characters handed out and not released yet.
    int Outstanding() const;

    struct TObject;

private:
    TObject* Make(int kind);

    JNINativeInterface_ VTable{};
    JNIEnv VEnv{};
    std::vector<std::unique_ptr<TObject>> VObjects;
};

#endif

// A Java VM inside a test process, for tests of JNI natives: made once per
// process with the class path given, the calling thread attached. Every
// line the VM prints goes through a hook, so a test can see the warnings of
// -Xcheck:jni (a JNI call with an exception pending, a leaked local frame).
#ifndef EMBEDDED_JVM_H
#define EMBEDDED_JVM_H

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace embedded_jvm {

inline std::mutex& OutputMutex()
{
    static std::mutex m;
    return m;
}

inline std::string& Output()
{
    static std::string text;
    return text;
}

extern "C" inline jint JNICALL RecordOutput(FILE* stream, const char* format, va_list args)
{
    char line[2048];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    {
        std::lock_guard<std::mutex> g(OutputMutex());
        Output() += line;
    }
    std::fputs(line, stream);
    return n;
}

// What the VM printed so far.
inline std::string Printed()
{
    std::lock_guard<std::mutex> g(OutputMutex());
    return Output();
}

// The process's VM (made on the first call, with checked JNI), the calling
// thread attached; null when it cannot be made.
inline JNIEnv* Env(const std::string& classPath, const std::string& libraryPath = "")
{
    static JavaVM* vm = nullptr;
    static std::once_flag once;
    std::call_once(once, [&]() {
        std::string cp = "-Djava.class.path=" + classPath;
        std::string lp = "-Djava.library.path=" + libraryPath;
        JavaVMOption options[5] = {};
        options[0].optionString = const_cast<char*>(cp.c_str());
        options[1].optionString = const_cast<char*>(lp.c_str());
        options[2].optionString = const_cast<char*>("-Xcheck:jni");
        options[3].optionString = const_cast<char*>("-Xrs");  // the test process keeps its signals
        options[4].optionString = const_cast<char*>("vfprintf");
        options[4].extraInfo = reinterpret_cast<void*>(&RecordOutput);
        JavaVMInitArgs args = {};
        args.version = JNI_VERSION_10;
        args.nOptions = 5;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
            vm = nullptr;
        }
    });
    if (vm == nullptr) {
        return nullptr;
    }
    JNIEnv* env = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        return nullptr;
    }
    return env;
}

}  // namespace embedded_jvm

// The VM catches its own SIGSEGV (null checks, safepoints) and keeps what it
// allocated until the process ends: put once in a test executable that
// runs a VM under the sanitizers.
#define VAKT_EMBEDDED_JVM_SANITIZER_OPTIONS()                                                      \
    extern "C" const char* __asan_default_options() { return "handle_segv=0:allow_user_segv_handler=1"; } \
    extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }               \
    extern "C" const char* __lsan_default_suppressions()                                            \
    {                                                                                               \
        return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\nleak:libnio.so\n";   \
    }

#endif

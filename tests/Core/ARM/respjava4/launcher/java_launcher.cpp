// Runs a Java program in a VM of its own, with checked JNI, so that the
// sanitizer builds run it instrumented too:
//   java_launcher <class path> <library path> <main class> [arguments...]
// Exit status 0 when main returned, 1 when it threw, 2 when no VM started.
#include <jni.h>

#include <cstdio>
#include <string>

#include "tests/support/EmbeddedJvm.h"

VAKT_EMBEDDED_JVM_SANITIZER_OPTIONS()

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <class path> <library path> <main class> [arguments...]\n", argv[0]);
        return 2;
    }
    std::string cp = std::string("-Djava.class.path=") + argv[1];
    std::string lp = std::string("-Djava.library.path=") + argv[2];
    JavaVMOption options[3] = {};
    options[0].optionString = const_cast<char*>(cp.c_str());
    options[1].optionString = const_cast<char*>(lp.c_str());
    options[2].optionString = const_cast<char*>("-Xcheck:jni");
    JavaVMInitArgs args = {};
    args.version = JNI_VERSION_10;
    args.nOptions = 3;
    args.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fprintf(stderr, "no Java VM\n");
        return 2;
    }
    int status = 1;
    std::string name = argv[3];
    for (char& c : name) {
        if (c == '.') c = '/';
    }
    jclass main = env->FindClass(name.c_str());
    jmethodID entry = main == nullptr ? nullptr : env->GetStaticMethodID(main, "main", "([Ljava/lang/String;)V");
    if (entry != nullptr) {
        jobjectArray programArgs = env->NewObjectArray(argc - 4, env->FindClass("java/lang/String"), nullptr);
        for (int i = 4; i < argc; ++i) env->SetObjectArrayElement(programArgs, i - 4, env->NewStringUTF(argv[i]));
        env->CallStaticVoidMethod(main, entry, programArgs);
        status = env->ExceptionCheck() == JNI_TRUE ? 1 : 0;
    }
    if (env->ExceptionCheck() == JNI_TRUE) {
        env->ExceptionDescribe();
    }
    std::fflush(stdout);
    vm->DestroyJavaVM();
    return status;
}

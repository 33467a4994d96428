/*
 * Builds the option list and creates the VM inside the initialiser of a static, so creation runs
 * once and later calls return the same JNIEnv, whatever class path they pass.
 */
#include "fuzz/support/FuzzJvm.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_jvm {

JNIEnv* Env(const char* classPath)
{
    static JNIEnv* env = [classPath]() {
        const std::string cp = std::string("-Djava.class.path=") + classPath;
        const char* settings[] = {
            cp.c_str(), "-Xrs", "-XX:+UseSerialGC", "-Xint", "-Xms16m", "-Xmx96m", "-Xss1m",
            "-XX:ReservedCodeCacheSize=16m", "-XX:CompressedClassSpaceSize=64m", "-XX:-UsePerfData",
        };
        constexpr int n = sizeof settings / sizeof settings[0];
        JavaVMOption options[n] = {};
        for (int i = 0; i < n; ++i) {
            options[i].optionString = const_cast<char*>(settings[i]);
        }
        JavaVMInitArgs args = {};
        args.version = JNI_VERSION_10;
        args.nOptions = n;
        args.options = options;
        // An option this VM does not know makes the creation fail, and so the process abort,
        // instead of being skipped.
        args.ignoreUnrecognized = JNI_FALSE;
        JavaVM* vm = nullptr;
        JNIEnv* made = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&made), &args) != JNI_OK) {
            std::fprintf(stderr, "no Java VM could be made\n");
            std::abort();
        }
        return made;
    }();
    return env;
}

}  // namespace fuzz_jvm

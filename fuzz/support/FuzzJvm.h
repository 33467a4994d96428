// The one Java VM of a fuzz process, made on first use with the class path
// given: serial GC, interpreter only, a small heap, and -Xrs so the fuzzer
// keeps its own signal handling. The VM's SIGSEGV handler chains to the
// fuzzer's for faults outside the VM.
#ifndef FUZZ_JVM_H
#define FUZZ_JVM_H

#include <jni.h>

namespace fuzz_jvm {

// The main thread's JNIEnv; the process aborts when no VM can be made.
JNIEnv* Env(const char* classPath);

}  // namespace fuzz_jvm

#endif

// A Java program's process for the control libraries' Wine tests: loads
// respcontrol or respcli by LoadLibrary and calls its natives through the
// test JNIEnv, as a VM would; prints "name result" lines.
//   control_client.exe <respcontrol|respcli> <calls|refused|few|threads>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/Windows/wine/TestJniEnv.h"

namespace {

HMODULE g_library = nullptr;
// Points at a local of main, so it is valid only while main runs; the threads of RespCliThreads
// are joined before it goes.
CTestJni* g_jni = nullptr;
jobject const kThis = nullptr;

// Looks up the export by its JNI name, "Java_" plus class plus "_" plus method, and casts it to F.
// Nothing checks F against the export, so the alias must match the native's real signature; a
// wrong one still compiles and misplaces arguments. A missing export prints its name and ends the
// process with exit code 3.
template <class F>
F Native(const char* cls, const char* method)
{
    const std::string name = std::string("Java_") + cls + "_" + method;
    FARPROC p = ::GetProcAddress(g_library, name.c_str());
    if (p == nullptr) {
        std::printf("missing %s\n", name.c_str());
        std::fflush(stdout);
        ::ExitProcess(3);
    }
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// Flushed line by line, so that what was printed before a hang or a crash still reaches the
// program reading the pipe.
void Line(const char* name, long value)
{
    std::printf("%s %ld\n", name, value);
    std::fflush(stdout);
}

// 24 bytes counting up from first: Uuid(3) holds 3 to 26, so arrays with different firsts differ
// in each byte and a shifted copy shows.
std::vector<unsigned char> Uuid(unsigned char first)
{
    std::vector<unsigned char> u(24);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<unsigned char>(first + i);
    return u;
}

// ---- respcontrol: ArmNative --------------------------------------------
constexpr const char kArmNative[] = "com_norvale_kestrana_quelda_arm_impl_ArmNative";

using TPolicy = jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jint, jbyteArray, jstring, jstring, jstring, jstring,
                               jboolean, jshort, jbyte, jint, jint, jboolean, jint, jint, jint, jbyte, jint, jint, jint,
                               jint, jint, jint, jint);
using TThreshold = jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jint, jbyte, jint, jint, jint, jbyteArray, jstring,
                                  jstring, jstring, jstring, jbyte, jint);
using TInt = jint(JNICALL*)(JNIEnv*, jobject, jint);
using TNone = jint(JNICALL*)(JNIEnv*, jobject);
using TBool = jboolean(JNICALL*)(JNIEnv*, jobject);
using TRemoveThreshold = jint(JNICALL*)(JNIEnv*, jobject, jint, jbyteArray, jint);
using TUpload = jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jbyteArray, jbyteArray, jbyteArray, jint, jint, jboolean,
                               jboolean);
using TSchedule = jint(JNICALL*)(JNIEnv*, jobject, jbyte, jbyte);
using TViolation = jint(JNICALL*)(JNIEnv*, jobject, jint, jbyteArray, jint, jbyte);
using TBytes = jint(JNICALL*)(JNIEnv*, jobject, jbyteArray);
using TShort = jint(JNICALL*)(JNIEnv*, jobject, jshort);
using TFilter = jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jint, jint);
using TTime = jint(JNICALL*)(JNIEnv*, jobject, jintArray);

// The parameters come as user, host, but are passed host first; RespCli's natives below get the
// user first. The fixed numbers all differ, so two swapped arguments would show at the receiver. 2
// goes in as a jboolean: a native testing for nonzero takes it as true, one comparing with
// JNI_TRUE (1) does not.
jint Policy(jbyteArray uuid, jstring user, jstring host, jint update)
{
    CTestJni& j = *g_jni;
    return Native<TPolicy>(kArmNative, "addOrUpdateManagementPolicy")(
        j.Env(), kThis, 11, 12, 13, uuid, host, user, j.String("appC"), j.String("tranD"), 2, 300, 0x7F,
        1700000000, 0x55, 1, 0x1FF, 60, 1600000000, 4, 0x117, 8, 30, 17, 45, 9, update);
}

jint Threshold(jbyteArray uuid, jstring trans)
{
    CTestJni& j = *g_jni;
    return Native<TThreshold>(kArmNative, "addOrUpdateThreshold")(j.Env(), kThis, 5, 50, 15, 20, 21, 22, 23, uuid,
                                                                  j.String("hostA"), j.String("userB"),
                                                                  j.String("appC"), trans, 2, 0);
}

void ArmNativeCalls()
{
    CTestJni& j = *g_jni;
    JNIEnv* e = j.Env();
    // A user of 200 characters keeps its first 127.
    Line("addPolicy", Policy(j.Bytes(Uuid(1)), j.String(std::string(200, 'u')), j.String("hostA"), 0));
    Line("updatePolicy", Policy(j.Bytes(Uuid(1)), j.String("userB"), j.String("hostA"), 5));
    Line("removePolicy", Native<TInt>(kArmNative, "removeManagementPolicy")(e, kThis, 7));
    Line("addThreshold", Threshold(j.Bytes(Uuid(2)), j.String("tranD")));
    Line("removeThreshold", Native<TRemoveThreshold>(kArmNative, "removeThreshold")(e, kThis, 31, j.Bytes(Uuid(3)), 32));
    Line("upload", Native<TUpload>(kArmNative, "requestDataUpload")(e, kThis, 41, 42, j.Bytes(Uuid(4)), nullptr,
                                                                    j.Bytes(Uuid(5)), 100, 200, 1, 2));
    Line("schedule", Native<TSchedule>(kArmNative, "setUploadSchedule")(e, kThis, 3, 6));
    Line("violation", Native<TViolation>(kArmNative, "setThresholdViolationState")(e, kThis, 51, nullptr, 52, 3));
    Line("suffix", Native<TBytes>(kArmNative, "setCorrelatorSuffix")(e, kThis, j.Bytes(700, 0x5A)));
    Line("running", Native<TBool>(kArmNative, "isArmRunning")(e, kThis));
    Line("listener", Native<TShort>(kArmNative, "registerListener")(e, kThis, 4711));
    Line("filter", Native<TFilter>(kArmNative, "setListenerFilter")(e, kThis, 0, 1, 61, 0xF));
    Line("realtime", Native<TInt>(kArmNative, "setRealtimeSendInterval")(e, kThis, 30));
    // The native writes its answer into this array, so it is read back only after the call; the
    // zeros show through if nothing was written.
    jintArray time = j.Ints({0, 0});
    Line("time", Native<TTime>(kArmNative, "getAccurateCurrentTime")(e, kThis, time));
    Line("seconds", j.IntsOf(time)[0]);
    Line("nanoseconds", j.IntsOf(time)[1]);
    Line("stop", Native<TNone>(kArmNative, "stop")(e, kThis));
}

// Each call spoils one argument and leaves the rest good, so the printed result belongs to that
// one fault. A fault is attached to one string or array and must be set before the call that takes
// it.
void ArmNativeRefused()
{
    CTestJni& j = *g_jni;
    JNIEnv* e = j.Env();
    Line("nullUser", Policy(j.Bytes(Uuid(1)), nullptr, j.String("hostA"), 0));
    jstring host = j.String("hostA");
    j.RefuseChars(host);
    Line("noChars", Policy(j.Bytes(Uuid(1)), j.String("userB"), host, 0));
    Line("pendingAfterNoChars", j.ExceptionPending() ? 1 : 0);
    Line("shortUuid", Policy(j.Bytes(23, 1), j.String("userB"), j.String("hostA"), 0));
    Line("nullUuid", Threshold(nullptr, j.String("tranD")));
    Line("nullThresholdUuid", Native<TRemoveThreshold>(kArmNative, "removeThreshold")(e, kThis, 31, nullptr, 32));
    jbyteArray raising = j.Bytes(30, 1);
    j.RaiseOnRead(raising);
    Line("raisingSuffix", Native<TBytes>(kArmNative, "setCorrelatorSuffix")(e, kThis, raising));
    // No code here clears an exception between calls, so read this value with pendingAfterNoChars,
    // which shows whether one was pending earlier.
    Line("pending", j.ExceptionPending() ? 1 : 0);
    // One element more than ArmNativeCalls passes; 7, 8 and 9 are not zero, so even a zero written
    // into the array would show.
    jintArray three = j.Ints({7, 8, 9});
    Line("threeTime", Native<TTime>(kArmNative, "getAccurateCurrentTime")(e, kThis, three));
    Line("threeUnchanged", j.IntsOf(three) == std::vector<jint>{7, 8, 9} ? 1 : 0);
}

void ArmNativeFew()
{
    JNIEnv* e = g_jni->Env();
    Line("running", Native<TBool>(kArmNative, "isArmRunning")(e, kThis));
    Line("removePolicy", Native<TInt>(kArmNative, "removeManagementPolicy")(e, kThis, 7));
    Line("stop", Native<TNone>(kArmNative, "stop")(e, kThis));
}

// ---- respcli: RespCli ----------------------------------------------------
constexpr const char kRespCli[] = "com_kestrana_vakt_respcli_RespCli";
// Sets bit 32 and leaves the low 32 bits alone: kHigh + 7 is 4294967303, which becomes 7 when cut
// to 32 bits. The jlong{1} is needed, as shifting a 32-bit int by 32 is undefined.
constexpr jlong kHigh = jlong{1} << 32;

using TCliPolicy = jint(JNICALL*)(JNIEnv*, jobject, jlong, jlong, jlong, jbyteArray, jstring, jstring, jstring, jstring,
                                  jboolean, jshort, jbyte, jlong, jint, jboolean, jint, jint, jlong, jbyte, jlong, jint,
                                  jint, jint, jint, jint);
using TCliThreshold = jint(JNICALL*)(JNIEnv*, jobject, jint, jint, jint, jbyte, jlong, jlong, jlong, jbyteArray,
                                     jstring, jstring, jstring, jstring, jbyte, jint);
using TCliLong = jint(JNICALL*)(JNIEnv*, jobject, jlong);
using TCliRemoveThreshold = jint(JNICALL*)(JNIEnv*, jobject, jlong, jbyteArray, jlong);
using TCliUpload = jint(JNICALL*)(JNIEnv*, jobject, jlong, jlong, jbyteArray, jbyteArray, jbyteArray, jlong, jlong,
                                  jboolean, jboolean);
using TCliViolation = jint(JNICALL*)(JNIEnv*, jobject, jint, jbyte);

// User before host, the reverse of Threshold. The three numbers with kHigh sit in jlong places
// that are jint in ArmNative.
jint CliThreshold(jbyteArray uuid, jstring trans, jint update)
{
    CTestJni& j = *g_jni;
    return Native<TCliThreshold>(kRespCli, "addOrUpdateThresholdNative")(
        j.Env(), kThis, 5, 50, 15, 20, kHigh + 21, kHigh + 22, kHigh + 23, uuid, j.String("userB"), j.String("hostA"),
        j.String("appC"), trans, 2, update);
}

void RespCliCalls()
{
    CTestJni& j = *g_jni;
    JNIEnv* e = j.Env();
    // One number fewer than Policy passes: the update argument, here 1, follows the 45 at once.
    Line("updatePolicy", Native<TCliPolicy>(kRespCli, "addOrUpdateEdgePolicyNative")(
                             e, kThis, kHigh + 11, 12, 13, j.Bytes(Uuid(1)), j.String("userB"), j.String("hostA"),
                             j.String("appC"), j.String("tranD"), 1, 300, 0x7F, kHigh + 1700000000, 0x55, 2, 0x1FF,
                             60, kHigh + 1600000000, 4, kHigh + 0x117, 8, 30, 17, 45, 1));
    Line("removePolicy", Native<TCliLong>(kRespCli, "removeEdgePolicy")(e, kThis, kHigh + 7));
    Line("addThreshold", CliThreshold(j.Bytes(Uuid(2)), j.String("tranD"), 0));
    Line("removeThreshold",
         Native<TCliRemoveThreshold>(kRespCli, "removeThreshold")(e, kThis, kHigh + 31, j.Bytes(Uuid(3)), kHigh + 32));
    Line("upload", Native<TCliUpload>(kRespCli, "requestDataUpload")(e, kThis, kHigh + 41, kHigh + 42,
                                                                     j.Bytes(Uuid(4)), nullptr, j.Bytes(Uuid(5)),
                                                                     kHigh + 100, kHigh + 200, 1, 2));
    Line("schedule", Native<TSchedule>(kRespCli, "setUploadSchedule")(e, kThis, 3, 6));
    Line("violation", Native<TCliViolation>(kRespCli, "setThresholdViolationState")(e, kThis, 5, 1));
    Line("stop", Native<TNone>(kRespCli, "stop")(e, kThis));
}

// One bad argument per call, as in ArmNativeRefused. The refused string has to be the very object
// handed to the call, since RefuseChars marks a string object, not its text.
void RespCliRefused()
{
    CTestJni& j = *g_jni;
    JNIEnv* e = j.Env();
    Line("nullUuid", Native<TCliRemoveThreshold>(kRespCli, "removeThreshold")(e, kThis, 31, nullptr, 32));
    Line("shortUuid", CliThreshold(j.Bytes(10, 1), j.String("tranD"), 0));
    Line("nullTrans", CliThreshold(j.Bytes(Uuid(2)), nullptr, 0));
    jstring trans = j.String("tranD");
    j.RefuseChars(trans);
    Line("noChars", CliThreshold(j.Bytes(Uuid(2)), trans, 0));
}

void RespCliFew()
{
    JNIEnv* e = g_jni->Env();
    Line("removePolicy", Native<TCliLong>(kRespCli, "removeEdgePolicy")(e, kThis, 7));
    Line("stop", Native<TNone>(kRespCli, "stop")(e, kThis));
}

// Two threads at once, each removing its own policies: every reply must be
// the one to its own request (the engine answers with the policy id). The
// native reads nothing through its env, so the threads may share one.
void RespCliThreads()
{
    // Looked up once, before the threads exist, because Native may print and end the process.
    const auto remove = Native<TCliLong>(kRespCli, "removeEdgePolicy");
    std::atomic<int> wrong{0};
    // Thread a takes ids 1000 to 1019 and b 2000 to 2019; the ranges do not meet, so a reply
    // delivered to the other thread can never equal the id it waits for.
    auto run = [&](jlong first) {
        CTestJni& j = *g_jni;
        for (jlong id = first; id < first + 20; ++id) {
            // The jint result is widened to jlong for the comparison, exact for such small ids.
            // The engine has to echo the policy id: its default answer of 1 would count all 40
            // calls as wrong.
            if (remove(j.Env(), kThis, id) != id) ++wrong;
        }
    };
    std::thread a(run, 1000);
    std::thread b(run, 2000);
    a.join();
    b.join();
    Line("wrong", wrong);
}

}  // namespace

// Exit codes tell the stages apart: 2 for a wrong argument count, 4 when the library does not
// load, 3 from Native for a missing export, 0 once the scenario has run.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: control_client <respcontrol|respcli> <calls|refused|few>\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string scenario = argv[2];
    g_library = ::LoadLibraryA((library + ".dll").c_str());
    if (g_library == nullptr) {
        // A DLL that cannot be found gives "load 126", a line in the same form as the results.
        std::printf("load %lu\n", ::GetLastError());
        return 4;
    }
    CTestJni jni;
    g_jni = &jni;
    const ULONGLONG started = ::GetTickCount64();
    // A library name other than respcontrol takes the RespCli branch, and a scenario the branch
    // does not list runs nothing but still prints the two closing lines.
    if (library == "respcontrol") {
        if (scenario == "calls") ArmNativeCalls();
        if (scenario == "refused") ArmNativeRefused();
        if (scenario == "few") ArmNativeFew();
    } else {
        if (scenario == "calls") RespCliCalls();
        if (scenario == "refused") RespCliRefused();
        if (scenario == "few") RespCliFew();
        if (scenario == "threads") RespCliThreads();
    }
    Line("ms", static_cast<long>(::GetTickCount64() - started));
    // Read after the last native call: 0 means that every element and every string's characters
    // obtained through the env were released.
    Line("outstanding", jni.Outstanding());
    return 0;
}

// respjava4 (respjava4_64) loaded by LoadLibrary as a VM loads it, over the
// test stand-in of the Windows ARM 4.0 client library: the import table
// names the library's ordinals only, and each native, called through the
// test JNIEnv, reaches the function its ordinal names with its arguments
// converted as on Linux.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/Windows/wine/PeTables.h"
#include "tests/Windows/wine/StandInArm4.h"
#include "tests/Windows/wine/TestJniEnv.h"
#include "tests/Windows/wine/WinTestEngine.h"

namespace {

#ifdef _WIN64
// A process loads only libraries of its own bitness, hence the two names. kClient has to match the
// name in the binding's import table, since both the search for the loaded module and the import
// check go by it.
constexpr const char kBinding[] = "respjava4_64.dll";
constexpr const char kClient[] = "Librespmeter4_64.dll";
#else
constexpr const char kBinding[] = "respjava4.dll";
constexpr const char kClient[] = "Librespmeter4.dll";
#endif
constexpr const char kPrefix[] = "Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_";

using recording_arm4::TCall;

// The binding is loaded once for the suite, and Windows loads the client library along with it
// through the import table. The tests share that library's record of calls and its prepared
// answers, while each test gets a JNI environment of its own.
class Respjava4 : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        binding = ::LoadLibraryA((ProgramDirectory() + kBinding).c_str());
        ASSERT_NE(binding, nullptr) << ::GetLastError();
        // GetModuleHandleA finds a module that is already loaded and adds no reference to it. The
        // access function, and the standIn pointer it returns, therefore stay valid only while the
        // binding is loaded. The cast through void* converts the untyped FARPROC without a warning
        // about function types.
        auto access = reinterpret_cast<TStandInArm4Access>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA(kClient), "StandInArm4")));
        ASSERT_NE(access, nullptr) << "the binding did not load the stand-in";
        standIn = access();
    }
    static void TearDownTestSuite() { ::FreeLibrary(binding); }
    // Calls and answers are shared by the suite, and tests that expect no call at all rely on
    // starting from an empty record.
    void SetUp() override { standIn->reset(); }

    // F must be the native's exact signature with JNICALL, because nothing checks it against the
    // export. In a 32-bit build the callee removes the arguments from the stack, so a wrong
    // parameter list would corrupt it.
    template <class F>
    static F Native(const char* method)
    {
        FARPROC p = ::GetProcAddress(binding, (std::string(kPrefix) + method).c_str());
        EXPECT_NE(p, nullptr) << method;
        return reinterpret_cast<F>(reinterpret_cast<void*>(p));
    }
    // Refers to the live record and not to a copy, so its contents change with each native called
    // and vanish when the record is cleared.
    const std::vector<TCall>& Calls() const { return *standIn->calls; }

    static HMODULE binding;
    static const TStandInArm4* standIn;
    CTestJni jni;
    // Declared after jni on purpose: members are initialised in order of declaration, and this one
    // asks jni for its environment.
    JNIEnv* env = jni.Env();
    // The natives are static, so their second argument is a class; the tests pass null for it.
    jclass const cls = nullptr;
};
HMODULE Respjava4::binding = nullptr;
const TStandInArm4* Respjava4::standIn = nullptr;

// Native text as the Java side passes it, closed by two zero bytes. That ends both a byte text and
// a UTF-16 one.
std::vector<unsigned char> Text(const std::string& s)
{
    std::vector<unsigned char> t(s.begin(), s.end());
    t.push_back(0);
    t.push_back(0);
    return t;
}

// Ids are recorded as strings of 16 bytes, so an id filled with one value compares with this
// directly.
std::string Id(unsigned char b) { return std::string(16, static_cast<char>(b)); }

TEST_F(Respjava4, ImportsTheClientLibraryByItsOrdinalsOnly)
{
    const TImports imports = ImportsFrom(binding, kClient);
    ASSERT_TRUE(imports.found) << "no import of " << kClient;
    // names.front() runs only if the check fails, since gtest evaluates the streamed message just
    // then. On an empty list it is not called.
    EXPECT_TRUE(imports.names.empty()) << imports.names.front();
    const std::set<unsigned> ordinals(imports.ordinals.begin(), imports.ordinals.end());
    EXPECT_EQ(ordinals, (std::set<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 19, 20}));
    // The set drops duplicates, so the count shows that each of the 14 ordinals is imported once.
    EXPECT_EQ(imports.ordinals.size(), 14u);
}

TEST_F(Respjava4, ExportsExactlyTheNatives)
{
    std::set<std::string> expected;
    // Fourteen of these reach an ARM function and have a row in the table further down; the last
    // three only convert texts or tell the byte order.
    for (const char* m : {"armRegisterApplication", "armRegisterTransaction", "armRegisterMetric",
                          "armDestroyApplication", "armStartApplication", "armStopApplication", "armStartTransaction",
                          "armStopTransaction", "armUpdateTransaction", "armDiscardTransaction",
                          "armReportTransaction", "armGenerateCorrelator", "armGetArrivalTime", "armGetErrorMessage",
                          "nativeToString", "stringToNative", "isLittleEndian"}) {
        expected.insert(std::string(kPrefix) + m);
    }
    const std::vector<std::string> names = ExportedNames(binding);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

// One native per row: the ARM function it must reach, and what that call
// must have received.
struct TCase {
    // Labels the failures of the row. The native itself is looked up by the name written inside
    // call.
    const char* native;
    const char* function;
    // Prepares the arguments, calls the native and returns its result.
    std::function<jint(Respjava4&)> call;
    // Runs after call and looks at the one call recorded, and at the output arrays that call left
    // behind.
    std::function<void(const TCall&, Respjava4&)> check;
};

TEST_F(Respjava4, EachNativeReachesTheFunctionOfItsOrdinal)
{
    // Each row expects this code as its result. Several rows also find their output arrays filled,
    // so outputs are written back even when the function returns a negative code.
    standIn->answers->rc = -7;  // passed back unchanged
    // The output arrays live outside the table because call creates them and check reads them. The
    // lambdas hold references, so these variables have to outlast the loop.
    jbyteArray outId = nullptr;
    jlongArray outHandle = nullptr;
    jbyteArray outCorrelator = nullptr;
    jlongArray arrival = nullptr;
    jbyteArray message = nullptr;
    // Longer than the 512 bytes of a correlator, so that the rows can pass offsets into it. Each
    // byte is its index modulo 253, which makes a wrong offset visible: byte 50 is 50, byte 200 is
    // 200.
    const std::vector<unsigned char> parent = [] {
        std::vector<unsigned char> p(600);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i % 253);
        return p;
    }();
    const std::vector<TCase> cases = {
        {"armRegisterApplication", "arm_register_application",
         [&](Respjava4& t) {
             // Starts as zeros, so the 0xA5 bytes found later must have come from the ARM
             // function.
             outId = t.jni.Bytes(16, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jbyteArray, jint, jobjectArray, jbyteArray);
             return Native<F>("armRegisterApplication")(
                 t.env, t.cls, t.jni.Bytes(Text("Shop")), t.jni.Bytes(16, 0x11), 7,
                 t.jni.Objects({nullptr, t.jni.Ints({106})}), outId);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.text1, std::string("Shop"));
             EXPECT_EQ(c.id1, Id(0x11));
             EXPECT_EQ(c.flags, 0) << "flags are not passed";
             // Two elements went in and one sub-buffer came out: the null at index 0 is skipped
             // and the array at index 1 becomes the charset.
             ASSERT_EQ(c.subbuffers.size(), 1u);
             EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_CHARSET);
             EXPECT_EQ(c.subbuffers[0].charset, 106);
             EXPECT_EQ(t.jni.BytesOf(outId), std::vector<unsigned char>(16, 0xA5)) << "output id not written back";
         }},
        {"armRegisterTransaction", "arm_register_transaction",
         [&](Respjava4& t) {
             outId = t.jni.Bytes(16, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray, jint, jobjectArray, jbyteArray);
             // The null id and the null array of buffers are passed on as absent, which the check
             // below sees as no second id and no sub-buffers.
             return Native<F>("armRegisterTransaction")(t.env, t.cls, t.jni.Bytes(16, 0x21), t.jni.Bytes(Text("Buy")),
                                                        nullptr, 3, nullptr, outId);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.id1, Id(0x21));
             EXPECT_EQ(c.text1, std::string("Buy"));
             EXPECT_FALSE(c.id2.has_value());
             EXPECT_TRUE(c.subbuffers.empty());
             EXPECT_EQ(t.jni.BytesOf(outId), std::vector<unsigned char>(16, 0xA5));
         }},
        {"armRegisterMetric", "arm_register_metric",
         [&](Respjava4& t) {
             outId = t.jni.Bytes(16, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyte, jshort, jbyteArray, jbyteArray,
                                      jint, jint, jbyteArray);
             // Format 3 is a Java byte and usage 2 a short; different values make an exchange of
             // the two show.
             return Native<F>("armRegisterMetric")(t.env, t.cls, t.jni.Bytes(16, 0x31), t.jni.Bytes(Text("Items")), 3,
                                                   2, t.jni.Bytes(Text("pcs")), nullptr, 5, 6, outId);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.id1, Id(0x31));
             EXPECT_EQ(c.text1, std::string("Items"));
             EXPECT_EQ(c.text2, std::string("pcs"));
             EXPECT_EQ(c.format, 3);
             EXPECT_EQ(c.usage, 2);
             EXPECT_EQ(c.flags, 0);
             EXPECT_EQ(t.jni.BytesOf(outId), std::vector<unsigned char>(16, 0xA5));
         }},
        {"armDestroyApplication", "arm_destroy_application",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jint, jint);
             // Neither 1 nor 2 gets through: the function receives flags 0 and a null buffer.
             return Native<F>("armDestroyApplication")(t.env, t.cls, t.jni.Bytes(16, 0x41), 1, 2);
         },
         [&](const TCall& c, Respjava4&) {
             EXPECT_EQ(c.id1, Id(0x41));
             EXPECT_EQ(c.flags, 0);
             EXPECT_TRUE(c.bufferNull);
         }},
        {"armStartApplication", "arm_start_application",
         [&](Respjava4& t) {
             // This array goes in at index 2 of the buffers, where the native stores the new
             // handle.
             outHandle = t.jni.Longs({0});
             using F = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jbyteArray, jbyteArray, jint, jobjectArray);
             return Native<F>("armStartApplication")(t.env, t.cls, t.jni.Bytes(16, 0x51), t.jni.Bytes(Text("grp")),
                                                     t.jni.Bytes(Text("inst")), 9,
                                                     t.jni.Objects({nullptr, nullptr, outHandle}));
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.id1, Id(0x51));
             EXPECT_EQ(c.text1, std::string("grp"));
             EXPECT_EQ(c.text2, std::string("inst"));
             EXPECT_EQ(c.flags, 0);
             // The eight bytes of the handle all differ, so a cut or swapped half would not
             // compare equal.
             EXPECT_EQ(t.jni.LongsOf(outHandle), std::vector<jlong>{0x1122334455667788LL});
         }},
        {"armStopApplication", "arm_stop_application",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jint, jint);
             // Has bits set in both halves; cut to 32 bits it would be just 1.
             return Native<F>("armStopApplication")(t.env, t.cls, 0x7000000000000001LL, 1, 2);
         },
         [&](const TCall& c, Respjava4&) { EXPECT_EQ(c.handle, 0x7000000000000001LL) << "all 64 bits"; }},
        {"armStartTransaction", "arm_start_transaction",
         [&](Respjava4& t) {
             outHandle = t.jni.Longs({0});
             // 512 bytes is the smallest output array the native takes; the test of bad arguments
             // shows 511 refused.
             outCorrelator = t.jni.Bytes(512, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jbyteArray, jbyteArray, jint, jint, jobjectArray,
                                      jbyteArray);
             // The parent starts at offset 50 and the flags are 4. Of the six buffer elements,
             // index 1 brings the arrival time and index 5 receives the handle, so the ARM
             // function sees one sub-buffer.
             return Native<F>("armStartTransaction")(
                 t.env, t.cls, 0x1234567890LL, t.jni.Bytes(16, 0x61), t.jni.Bytes(parent), 50, 4,
                 t.jni.Objects({nullptr, t.jni.Longs({555}), nullptr, nullptr, nullptr, outHandle}), outCorrelator);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.handle, 0x1234567890LL);
             EXPECT_EQ(c.id1, Id(0x61));
             ASSERT_TRUE(c.parent.has_value());
             EXPECT_EQ(*c.parent, std::string(parent.begin() + 50, parent.begin() + 562)) << "512 bytes from 50";
             EXPECT_EQ(c.flags, 0);
             ASSERT_EQ(c.subbuffers.size(), 1u);
             EXPECT_EQ(c.subbuffers[0].arrival, 555);
             EXPECT_EQ(t.jni.LongsOf(outHandle), std::vector<jlong>{0x1122334455667788LL});
             EXPECT_EQ(t.jni.BytesOf(outCorrelator)[0], 0x3C);
         }},
        {"armStopTransaction", "arm_stop_transaction",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jint, jint, jobjectArray);
             // The text sits two levels deep: the only element of the buffers is itself an array
             // of objects, whose first element is the text.
             return Native<F>("armStopTransaction")(t.env, t.cls, 77, 2, 5,
                                                    t.jni.Objects({t.jni.Objects({t.jni.Bytes(Text("late"))})}));
         },
         [&](const TCall& c, Respjava4&) {
             EXPECT_EQ(c.handle, 77);
             EXPECT_EQ(c.status, 2);
             EXPECT_EQ(c.flags, 0);
             ASSERT_EQ(c.subbuffers.size(), 1u) << "one element: the diagnostic detail only";
             EXPECT_EQ(c.subbuffers[0].diag, std::string("late"));
         }},
        {"armUpdateTransaction", "arm_update_transaction",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jint, jobjectArray);
             return Native<F>("armUpdateTransaction")(t.env, t.cls, 78, 5, nullptr);
         },
         [&](const TCall& c, Respjava4&) {
             EXPECT_EQ(c.handle, 78);
             EXPECT_EQ(c.flags, 0);
         }},
        {"armDiscardTransaction", "arm_discard_transaction",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jint, jint);
             return Native<F>("armDiscardTransaction")(t.env, t.cls, 79, 5, 6);
         },
         [&](const TCall& c, Respjava4&) { EXPECT_EQ(c.handle, 79); }},
        {"armReportTransaction", "arm_report_transaction",
         [&](Respjava4& t) {
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jbyteArray, jint, jlong, jlong, jbyteArray, jint,
                                      jbyteArray, jint, jint, jobjectArray);
             // From offset 200 the array of 600 bytes has 400 left, fewer than a correlator takes.
             // The null current correlator with offset 0 is passed on as absent. The two times
             // differ, so an exchange of them would show.
             return Native<F>("armReportTransaction")(t.env, t.cls, 80, t.jni.Bytes(16, 0x71), 1, 123456789012LL,
                                                      987654321098LL, t.jni.Bytes(parent), 200, nullptr, 0, 6,
                                                      nullptr);
         },
         [&](const TCall& c, Respjava4&) {
             EXPECT_EQ(c.handle, 80);
             EXPECT_EQ(c.id1, Id(0x71));
             EXPECT_EQ(c.status, 1);
             EXPECT_EQ(c.responseTime, 123456789012LL);
             EXPECT_EQ(c.stopTime, 987654321098LL);
             ASSERT_TRUE(c.parent.has_value());
             std::string expected(parent.begin() + 200, parent.end());
             // Adds the 112 zero bytes that bring the remaining 400 up to 512.
             expected.resize(512, '\0');
             EXPECT_EQ(*c.parent, expected) << "400 bytes from 200, the rest zero";
             EXPECT_FALSE(c.current.has_value());
             EXPECT_EQ(c.flags, 6) << "passed through";
         }},
        {"armGenerateCorrelator", "arm_generate_correlator",
         [&](Respjava4& t) {
             // An output array longer than 512 bytes is accepted too.
             outCorrelator = t.jni.Bytes(600, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlong, jbyteArray, jbyteArray, jint, jint, jobjectArray,
                                      jbyteArray);
             return Native<F>("armGenerateCorrelator")(t.env, t.cls, 81, nullptr, nullptr, 0, 8, nullptr,
                                                       outCorrelator);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.handle, 81);
             EXPECT_FALSE(c.parent.has_value());
             // Like the report above, this native hands its flags on; the other rows that check
             // flags find 0 whatever was passed.
             EXPECT_EQ(c.flags, 8);
             EXPECT_EQ(t.jni.BytesOf(outCorrelator)[99], 0x3C);
         }},
        {"armGetArrivalTime", "arm_get_arrival_time",
         [&](Respjava4& t) {
             arrival = t.jni.Longs({0});
             using F = jint(JNICALL*)(JNIEnv*, jclass, jlongArray);
             return Native<F>("armGetArrivalTime")(t.env, t.cls, arrival);
         },
         [&](const TCall&, Respjava4& t) { EXPECT_EQ(t.jni.LongsOf(arrival), std::vector<jlong>{987654321}); }},
        {"armGetErrorMessage", "arm_get_error_message",
         [&](Respjava4& t) {
             // The array's length decides how much of the message is copied back.
             message = t.jni.Bytes(100, 0);
             using F = jint(JNICALL*)(JNIEnv*, jclass, jint, jint, jbyteArray);
             return Native<F>("armGetErrorMessage")(t.env, t.cls, 106, -101, message);
         },
         [&](const TCall& c, Respjava4& t) {
             EXPECT_EQ(c.charset, 106);
             EXPECT_EQ(c.code, -101);
             const std::vector<unsigned char> got = t.jni.BytesOf(message);
             // The pattern runs from 1 to 251 and holds no zero, so nothing in it ends the text
             // early and all 100 bytes must be filled: byte 0 is 1, byte 99 is 100.
             for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 251 + 1) << i;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.native);
        // Clears the calls alone and leaves the answers, so -7 stays in force for the next row.
        standIn->calls->clear();
        EXPECT_EQ(c.call(*this), -7);
        // An ASSERT, since the next lines read the first call. It also shows that a native makes
        // exactly one call.
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].function, c.function);
        c.check(Calls()[0], *this);
        EXPECT_FALSE(jni.ExceptionPending());
        EXPECT_EQ(jni.Outstanding(), 0) << "elements not released";
    }
}

TEST_F(Respjava4, BadArgumentsReachNoFunction)
{
    using TDestroy = jint(JNICALL*)(JNIEnv*, jclass, jbyteArray, jint, jint);
    // An id must have 16 bytes; one of 15 is refused with -5003 before the ARM function is called.
    EXPECT_EQ(Native<TDestroy>("armDestroyApplication")(env, cls, jni.Bytes(15, 1), 0, 0), -5003);
    using TStart = jint(JNICALL*)(JNIEnv*, jclass, jlong, jbyteArray, jbyteArray, jint, jint, jobjectArray, jbyteArray);
    // The output correlator is one byte short of 512. That alone refuses the call, as the array
    // for the handle is in order.
    EXPECT_EQ(Native<TStart>("armStartTransaction")(env, cls, 1, nullptr, nullptr, 0, 0,
                                                    jni.Objects({nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                 jni.Longs({0})}),
                                                    jni.Bytes(511, 0)),
              -5003);
    using TReport = jint(JNICALL*)(JNIEnv*, jclass, jlong, jbyteArray, jint, jlong, jlong, jbyteArray, jint,
                                   jbyteArray, jint, jint, jobjectArray);
    // The offset 11 lies beyond an array of 10 bytes.
    EXPECT_EQ(Native<TReport>("armReportTransaction")(env, cls, 1, nullptr, 0, 0, 0, jni.Bytes(10, 1), 11, nullptr,
                                                      0, 0, nullptr),
              -5003)
        << "an offset past the correlator array";
    jbyteArray raising = jni.Bytes(16, 1);
    // Reading this array raises a Java exception. The native answers with -5001, different from
    // the -5003 for wrong sizes, and clears the exception, which would otherwise be thrown in Java
    // once the native returns.
    jni.RaiseOnRead(raising);
    EXPECT_EQ(Native<TDestroy>("armDestroyApplication")(env, cls, raising, 0, 0), -5001);
    EXPECT_FALSE(jni.ExceptionPending()) << "the exception is cleared";
    // Covers the four refusals above together, as the record is not cleared between them.
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(jni.Outstanding(), 0);
}

TEST_F(Respjava4, TextsAreUtf16InTheHostsOrder)
{
    using TToNative = jbyteArray(JNICALL*)(JNIEnv*, jclass, jint, jstring);
    using TToString = jstring(JNICALL*)(JNIEnv*, jclass, jint, jbyteArray);
    using TLittle = jboolean(JNICALL*)(JNIEnv*, jclass);
    jbyteArray bytes = Native<TToNative>("stringToNative")(env, cls, 0, jni.String("ab"));
    ASSERT_NE(bytes, nullptr);
    // Two bytes per character with the low byte first, then a terminator of two zero bytes: six
    // bytes for "ab".
    EXPECT_EQ(jni.BytesOf(bytes), (std::vector<unsigned char>{'a', 0, 'b', 0, 0, 0}));
    jstring back = Native<TToString>("nativeToString")(env, cls, 0, bytes);
    ASSERT_NE(back, nullptr);
    // The terminator ends the text and does not become part of the string.
    EXPECT_EQ(jni.TextOf(back), u"ab");
    EXPECT_EQ(Native<TToString>("nativeToString")(env, cls, 0, nullptr), nullptr);
    // One byte is less than a UTF-16 unit, so the result is an empty string, while a null array
    // above gives null.
    EXPECT_EQ(jni.TextOf(Native<TToString>("nativeToString")(env, cls, 0, jni.Bytes(1, 'x'))), u"");
    EXPECT_EQ(Native<TLittle>("isLittleEndian")(env, cls), JNI_TRUE);
    // The conversions are done in the binding itself and do not call the ARM library.
    EXPECT_TRUE(Calls().empty());
}

}  // namespace

// Wrong Java arguments give the binding's codes, make no ARM call and never
// crash the VM.
#include <functional>

#include "tests/Core/ARM/respjava4/Arm4NativeTest.h"


// Hands the natives one malformed argument per table row and expects the row's error code, an
// empty record of ARM calls and no pending Java exception. Rows are closures, so that natives with
// different signatures run through one loop, which clears the record and opens a fresh JNI local
// frame before each. After the table, well-formed versions of some of the same arguments must be
// accepted, which shows that the rows fail for the defect they name and not for something the
// calls have in common.
TEST_F(Arm4NativeTest, BadArgumentsGiveTheirCodesWithoutAnArmCall)
{
    // -5003 means an argument that is missing, of the wrong type or of the wrong length; -5001
    // means a JNI operation failed. The rows expecting -5001 pass an Object[] of the right type
    // with too few elements, such as an identity of two or metric values of three. A sub-buffer
    // array too short for its charset or output handle still gives -5003.
    const jint bad = -5003, jni = -5001;
    // The elements are formats, usages, valid flags and values, in that order. The metric rows
    // below each break one of them; a null usages array is allowed. The reference belongs to the
    // outer frame, so it is still usable after the loop has popped its own frames.
    jobject goodMetrics = Objects({Bytes("\x01"), nullptr, Booleans({true}), Objects({Ints({1})})});
    // The closure copies the references, because the parameters are gone by the time the row runs.
    // The objects themselves are created while the table is built, outside the loop's local frame,
    // so popping a frame does not invalidate them.
    auto startWith = [&](jobject context, jobject arrival, jobject metrics, jobject user) {
        return [=]() { return StartTransaction(context, arrival, metrics, user); };
    };
    // Only the sub-buffers and the output array vary here. The name is created when the row runs,
    // the two arguments when the table is built.
    auto registerApp = [&](jobjectArray buffers, jbyteArray out) {
        return [=]() { return NATIVE4(armRegisterApplication)(env, nullptr, Str("a"), nullptr, 0, buffers, out); };
    };
    // Exactly the length of an ID, so a row that passes this array can only fail on its other
    // arguments.
    jbyteArray out16 = Bytes(std::string(16, '\0'));
    // A valid charset element, 106 for UTF-8, for the rows whose defect lies elsewhere.
    jobject charset = Ints({106});
    // The type std::function lets a row hold either an inline lambda, which creates its Java
    // objects when called, or a closure from the two helpers, whose arguments already exist.
    const struct {
        const char* what;
        jint code;
        std::function<jint()> call;
    } cases[] = {
        {"an app id of 15 bytes", bad,
         [&] { return NATIVE4(armDestroyApplication)(env, nullptr, Bytes(std::string(15, 'i')), 0, 0); }},
        {"an app id of 17 bytes", bad,
         [&] { return NATIVE4(armRegisterApplication)(env, nullptr, Str("a"), Bytes(std::string(17, 'i')), 0,
                                                      Objects({nullptr, charset}), out16); }},
        {"no sub-buffer array on register application", bad, registerApp(nullptr, out16)},
        {"no charset", bad, registerApp(Objects({nullptr, nullptr}), out16)},
        {"a sub-buffer array too short for the charset", bad, registerApp(Objects({nullptr}), out16)},
        {"an empty charset array", bad, registerApp(Objects({nullptr, Ints({})}), out16)},
        {"a charset that is not an int[]", bad, registerApp(Objects({nullptr, Longs({106})}), out16)},
        {"no output id", bad, registerApp(Objects({nullptr, charset}), nullptr)},
        {"a short output id", bad, registerApp(Objects({nullptr, charset}), Bytes("short"))},
        {"an identity that is not an Object[]", bad, registerApp(Objects({Str("x"), charset}), out16)},
        {"an identity of two elements", jni, registerApp(Objects({Objects({nullptr, nullptr}), charset}), out16)},
        {"a property name that is not a byte[]", bad,
         registerApp(Objects({Objects({Objects({Ints({1})}), nullptr, nullptr}), charset}), out16)},
        {"a metric binding of 15 bytes", bad,
         [&] { return NATIVE4(armRegisterTransaction)(env, nullptr, nullptr, Str("t"), nullptr, 0,
                                                      Objects({nullptr, Objects({Objects({Bytes(std::string(15, 'b'))})})}),
                                                      out16); }},
        {"an output correlator of 511 bytes", bad,
         [&] { return NATIVE4(armStartTransaction)(env, nullptr, 1, nullptr, nullptr, 0, 0,
                                                   Objects({nullptr, nullptr, nullptr, nullptr, nullptr, Longs({0})}),
                                                   Bytes(std::string(511, 'c'))); }},
        {"no output correlator", bad,
         [&] { return NATIVE4(armGenerateCorrelator)(env, nullptr, 1, nullptr, nullptr, 0, 0, nullptr, nullptr); }},
        {"no sub-buffer array on start transaction", bad,
         [&] { return NATIVE4(armStartTransaction)(env, nullptr, 1, nullptr, nullptr, 0, 0, nullptr,
                                                   Bytes(std::string(512, 'c'))); }},
        {"no output handle", bad,
         [&] { return NATIVE4(armStartTransaction)(env, nullptr, 1, nullptr, nullptr, 0, 0,
                                                   Objects({nullptr, nullptr, nullptr, nullptr, nullptr}),
                                                   Bytes(std::string(512, 'c'))); }},
        {"an empty output handle", bad,
         [&] { return NATIVE4(armStartTransaction)(env, nullptr, 1, nullptr, nullptr, 0, 0,
                                                   Objects({nullptr, nullptr, nullptr, nullptr, nullptr, Longs({})}),
                                                   Bytes(std::string(512, 'c'))); }},
        {"an output handle that is an int[]", bad,
         [&] { return NATIVE4(armStartApplication)(env, nullptr, nullptr, nullptr, nullptr, 0,
                                                   Objects({nullptr, nullptr, Ints({0})})); }},
        {"a parent correlator offset past the end", bad,
         [&] { return NATIVE4(armGenerateCorrelator)(env, nullptr, 1, nullptr, Bytes("cc"), 3, 0, nullptr,
                                                     Bytes(std::string(512, 'c'))); }},
        {"a negative correlator offset", bad,
         [&] { return NATIVE4(armReportTransaction)(env, nullptr, 1, nullptr, 0, 0, 0, nullptr, 0, Bytes("cc"), -1,
                                                    0, nullptr); }},
        {"an empty arrival time", bad, startWith(nullptr, Longs({}), nullptr, nullptr)},
        {"an arrival time that is an int[]", bad, startWith(nullptr, Ints({1}), nullptr, nullptr)},
        {"metric values without valid flags", bad,
         startWith(nullptr, nullptr, Objects({Bytes("\x01"), nullptr, nullptr, Objects({Ints({1})})}), nullptr)},
        {"valid flags shorter than the formats", bad,
         startWith(nullptr, nullptr, Objects({Bytes("\x01\x01"), nullptr, Booleans({true}), Objects({})}), nullptr)},
        {"a valid value without a values array", bad,
         startWith(nullptr, nullptr, Objects({Bytes("\x01"), nullptr, Booleans({true}), nullptr}), nullptr)},
        {"a 64-bit value given as an int[]", bad,
         startWith(nullptr, nullptr, Objects({Bytes("\x02"), nullptr, Booleans({true}), Objects({Ints({1})})}),
                   nullptr)},
        {"an empty value array", bad,
         startWith(nullptr, nullptr, Objects({Bytes("\x01"), nullptr, Booleans({true}), Objects({Ints({})})}),
                   nullptr)},
        {"formats that are not a byte[]", bad,
         startWith(nullptr, nullptr, Objects({Ints({1}), nullptr, Booleans({true}), Objects({})}), nullptr)},
        {"metric values of three elements", jni,
         startWith(nullptr, nullptr, Objects({Bytes("\x01"), nullptr, Booleans({true})}), nullptr)},
        {"a user id of 15 bytes", bad, startWith(nullptr, nullptr, nullptr, Objects({nullptr, nullptr, Bytes("15")}))},
        {"a user name that is a String[]", bad,
         startWith(nullptr, nullptr, nullptr, Objects({nullptr, Objects({}), nullptr}))},
        {"a context that is a byte[]", bad, startWith(Str("ctx"), nullptr, nullptr, nullptr)},
        {"a context value that is not a byte[]", bad,
         startWith(Objects({Objects({Longs({1})}), nullptr}), nullptr, nullptr, nullptr)},
        {"a system address without its shorts", bad,
         [&] { return NATIVE4(armStartApplication)(env, nullptr, nullptr, nullptr, nullptr, 0,
                                                   Objects({nullptr, Objects({Shorts({1}), nullptr, nullptr}),
                                                            Longs({0})})); }},
        {"a system address id of 15 bytes", bad,
         [&] { return NATIVE4(armStartApplication)(env, nullptr, nullptr, nullptr, nullptr, 0,
                                                   Objects({nullptr, Objects({Shorts({1, 1}), nullptr,
                                                                              Bytes(std::string(15, 'x'))}),
                                                            Longs({0})})); }},
        {"a diagnostic detail that is not an Object[]", bad,
         [&] { return NATIVE4(armStopTransaction)(env, nullptr, 1, 0, 0, Objects({Str("d")})); }},
        {"an empty diagnostic detail array", jni,
         [&] { return NATIVE4(armStopTransaction)(env, nullptr, 1, 0, 0, Objects({Objects({})})); }},
        {"no arrival time array", bad, [&] { return NATIVE4(armGetArrivalTime)(env, nullptr, nullptr); }},
        {"an empty arrival time array", bad, [&] { return NATIVE4(armGetArrivalTime)(env, nullptr, Longs({})); }},
        {"no message array", bad, [&] { return NATIVE4(armGetErrorMessage)(env, nullptr, 106, -1, nullptr); }},
    };
    // Every row runs even if an earlier one fails an expectation; the trace names the row in the
    // failure output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls, so that the emptiness check below speaks of this row alone.
        recording_arm4::Reset();
        // Local references made by the row are released at the pop. This thread does not return to
        // Java between rows, so without the frame they would pile up over the whole table.
        ASSERT_EQ(env->PushLocalFrame(64), 0);
        EXPECT_EQ(c.call(), c.code);
        // The streamed part is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(Calls().empty()) << Calls().front().function;
        // A native that hits a JNI error has to clear the exception before it returns its code;
        // one left pending would make most JNI calls of the next row illegal.
        EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE);
        // Null means that no reference is carried over into the outer frame.
        env->PopLocalFrame(nullptr);
    }
    // The good forms of the same arguments are accepted.
    EXPECT_EQ(StartTransaction(nullptr, Longs({1}), goodMetrics, nullptr), 0);
    // The boundary case of the offset check: offset 2 in a two-byte parent points just past the
    // last byte and is accepted with nothing left to copy, while offset 3 on the same bytes is
    // refused in the table.
    EXPECT_EQ(NATIVE4(armStartTransaction)(env, nullptr, 1, nullptr, Bytes("cc"), 2, 0,
                                           Objects({nullptr, nullptr, nullptr, nullptr, nullptr, Longs({0})}),
                                           Bytes(std::string(512, 'c'))),
              0);
    // The last row left the record empty, so the count is exactly the two accepted calls.
    EXPECT_EQ(Calls().size(), 2u);
}

// The sub-buffers the natives build from Java objects, compared field by
// field with what the ARM 4.0 library receives.
#include <cstring>

#include "tests/Core/ARM/respjava4/Arm4NativeTest.h"
#include "respjava4/Arm4SubbufferBuilders.h"
#include "respjava4/CJniCallScratch.h"


using recording_arm4::Text;
using recording_arm4::TSubbuffer;

// Calls the natives with Java arrays and compares what the recording library received: the order
// of the sub-buffers, their formats and their fields. The position of an element in the Java array
// decides which sub-buffer it becomes, and a null element becomes none, so the recorded list can
// be shorter than the array. Answers() sets the result of the coming call, Last() gives the newest
// recorded call, and Reset() starts a new record where a test needs one. One test calls the
// pinning builders directly, to see where they keep their arrays.
TEST_F(Arm4NativeTest, RegisterApplicationCarriesIdentityAndCharset)
{
    // By position: property names, property values, context values. There are two names but only
    // one value, which is the case checked below.
    jobject identity = Objects({TextObjects({"host", "tier"}), TextObjects({"h1"}), TextObjects({"ctx1", "ctx2"})});
    jbyteArray out = Bytes(std::string(16, '\0'));
    recording_arm4::Answers().rc = -123;  // the ID is written back whatever the result
    // The flags argument is 9, not 0, so that the check for 0 below shows it was dropped.
    EXPECT_EQ(NATIVE4(armRegisterApplication)(env, nullptr, Str("shop"), Id(0x22), 9, Objects({identity, Ints({106})}),
                                              out),
              -123);
    ASSERT_EQ(Calls().size(), 1u);
    const auto& c = Last();
    EXPECT_EQ(c.text1, Text("shop"));
    EXPECT_EQ(c.id1, std::string(16, '\x22'));
    EXPECT_EQ(c.flags, 0);  // not passed on
    ASSERT_EQ(c.subbuffers.size(), 2u);
    const TSubbuffer& id = c.subbuffers[0];
    EXPECT_EQ(id.format, ARM_SUBBUFFER_APP_IDENTITY);
    // The second property has no value: the values array is shorter.
    const std::vector<std::pair<Text, Text>> properties = {{Text("host"), Text("h1")}, {Text("tier"), Text()}};
    // Text() is a null pointer and differs from Text(""), an empty string. The missing value of
    // "tier" has to arrive as null.
    EXPECT_EQ(id.properties, properties);
    EXPECT_EQ(id.contexts, (std::vector<Text>{Text("ctx1"), Text("ctx2")}));
    EXPECT_EQ(c.subbuffers[1].format, ARM_SUBBUFFER_CHARSET);
    EXPECT_EQ(c.subbuffers[1].charset, 106);
    EXPECT_EQ(c.subbuffers[1].charsetFlags, 0);
    EXPECT_EQ(Read(out), std::string(16, '\xA5'));
}

// A null entry in the metric ID array leaves its slot unbound without moving the later ones, and
// an absent part of the identity stays empty.
TEST_F(Arm4NativeTest, RegisterTransactionBindsOnlyTheGivenSlots)
{
    // A transaction identity has a fourth element, the URI. The null third element means no
    // context values.
    jobject identity = Objects({TextObjects({"k"}), TextObjects({"v"}), nullptr, Str("/buy")});
    // The array is created as byte[][], not Object[]. Java arrays are covariant, so the binding
    // has to accept it wherever it expects an Object[].
    jclass bytes = env->FindClass("[B");
    jobjectArray ids = env->NewObjectArray(3, bytes, nullptr);
    env->SetObjectArrayElement(ids, 0, Id(0x01));
    env->SetObjectArrayElement(ids, 2, Id(0x03));
    jbyteArray out = Bytes(std::string(16, '\0'));
    EXPECT_EQ(NATIVE4(armRegisterTransaction)(env, nullptr, Id(0x22), Str("buy"), nullptr, 1,
                                              Objects({identity, Objects({ids})}), out),
              0);
    const auto& c = Last();
    EXPECT_EQ(c.text1, Text("buy"));
    EXPECT_FALSE(c.id2.has_value());
    ASSERT_EQ(c.subbuffers.size(), 2u);
    EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_TRAN_IDENTITY);
    EXPECT_EQ(c.subbuffers[0].properties, (std::vector<std::pair<Text, Text>>{{Text("k"), Text("v")}}));
    EXPECT_TRUE(c.subbuffers[0].contexts.empty());
    EXPECT_EQ(c.subbuffers[0].uri, Text("/buy"));
    // The slot is the index in the Java array, not a running count: with entries 0 and 2 set, the
    // second binding carries slot 2, not 1.
    const std::vector<std::pair<int, std::string>> bindings = {{0, std::string(16, '\x01')},
                                                               {2, std::string(16, '\x03')}};
    EXPECT_EQ(c.subbuffers[1].bindings, bindings);
    EXPECT_EQ(Read(out), std::string(16, '\xA5'));
}

// The output handle travels as the last element of the same array as the sub-buffers, yet must not
// show up as a sub-buffer itself.
TEST_F(Arm4NativeTest, StartApplicationCarriesContextAndSystemAddress)
{
    jlongArray h = Longs({0});
    // The explicit length is needed because the bytes contain zeros; without it the string would
    // end after its first byte.
    const std::string address("\x7f\0\0\x01\x1f\x90", 6);
    for (bool withId : {false, true}) {
        SCOPED_TRACE(withId);
        recording_arm4::Reset();
        jobject sysaddr = Objects({Shorts({ARM_SYSADDR_FORMAT_IPV4PORT, 1}), Bytes(address),
                                   withId ? static_cast<jobject>(Id(0x44)) : nullptr});
        EXPECT_EQ(NATIVE4(armStartApplication)(env, nullptr, Id(0x22), Str("group"), nullptr, 0,
                                               Objects({Objects({TextObjects({"blue"})}), sysaddr, h})),
                  0);
        const auto& c = Last();
        EXPECT_EQ(c.text1, Text("group"));
        EXPECT_EQ(c.text2, Text());
        ASSERT_EQ(c.subbuffers.size(), 2u);
        EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_APP_CONTEXT);
        EXPECT_EQ(c.subbuffers[0].contexts, std::vector<Text>{Text("blue")});
        const TSubbuffer& a = c.subbuffers[1];
        EXPECT_EQ(a.format, ARM_SUBBUFFER_SYSTEM_ADDRESS);
        EXPECT_EQ(a.addressFormat, ARM_SYSADDR_FORMAT_IPV4PORT);
        // Taken from the length of the Java byte array; no argument states it separately.
        EXPECT_EQ(a.addressLength, 6);
        EXPECT_EQ(a.address, address);
        // Stays 1 even in the pass without an ID, where the ID bytes are zero. The user sub-buffer
        // behaves differently: its flag is 0 when no ID is given.
        EXPECT_EQ(a.idValid, 1);
        EXPECT_EQ(a.id, withId ? std::string(16, '\x44') : std::string(16, '\0'));
        EXPECT_EQ(ReadLong(h), 0x1122334455667788LL);
    }
}

// Fills every optional argument at once. The metric arrays have different lengths on purpose: five
// formats and flags, two usages and four values.
TEST_F(Arm4NativeTest, StartTransactionCarriesEverySubbufferInOrder)
{
    jobject context = Objects({TextObjects({"c0", "c1"}), Str("http://x/y")});
    // The number of formats sets the number of entries. Flags must cover all of them, while usages
    // and values may end early.
    jobject metrics = Objects({Bytes(std::string("\x01\x02\x03\x0a\x04", 5)), Shorts({2, 1}),
                               Booleans({true, false, true, true, true}),
                               Objects({Ints({7}), Longs({99}), Floats({2.5f}), Str("abc")})});
    jobject user = Objects({Objects({}), Str("bob"), Id(0x55)});
    EXPECT_EQ(StartTransaction(context, Longs({123456789}), metrics, user), 0);
    const auto& c = Last();
    // The handle 42 and the ID of 0x11 bytes come from the fixture's StartTransaction helper, not
    // from this test.
    EXPECT_EQ(c.handle, 42);
    EXPECT_EQ(c.id1, std::string(16, '\x11'));
    EXPECT_FALSE(c.parent.has_value());
    EXPECT_EQ(c.flags, 0);
    ASSERT_EQ(c.subbuffers.size(), 4u);

    EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_TRAN_CONTEXT);
    EXPECT_EQ(c.subbuffers[0].contexts, (std::vector<Text>{Text("c0"), Text("c1")}));
    EXPECT_EQ(c.subbuffers[0].uri, Text("http://x/y"));
    EXPECT_EQ(c.subbuffers[1].format, ARM_SUBBUFFER_ARRIVAL_TIME);
    EXPECT_EQ(c.subbuffers[1].arrival, 123456789);

    const TSubbuffer& m = c.subbuffers[2];
    EXPECT_EQ(m.format, ARM_SUBBUFFER_METRIC_VALUES);
    ASSERT_EQ(m.metrics.size(), 5u);
    // Each entry keeps its index as its slot, the invalid one included.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(m.metrics[i].slot, i);
    EXPECT_EQ(m.metrics[0].format, 1);
    EXPECT_EQ(m.metrics[0].usage, 2);
    EXPECT_EQ(m.metrics[0].valid, 1);
    EXPECT_EQ(m.metrics[0].metric_u.counter32, 7u);
    // Invalid: no value read.
    EXPECT_EQ(m.metrics[1].usage, 1);
    EXPECT_EQ(m.metrics[1].valid, 0);
    // The Java side did supply 99 for this entry; the false flag keeps it from being read, so the
    // field stays 0.
    EXPECT_EQ(m.metrics[1].metric_u.counter64, 0u);
    // Usages end after two entries: the rest are 0.
    EXPECT_EQ(m.metrics[2].usage, 0);
    // 2.5 x 2^30 is 2684354560, and the divisor is 2^30 - 1 = 1073741823, so the quotient is 2.5
    // to within float precision.
    EXPECT_EQ(m.metrics[2].metric_u.counterdivisor32.counter, 2684354560u);
    EXPECT_EQ(m.metrics[2].metric_u.counterdivisor32.divisor, 1073741823u);
    EXPECT_EQ(m.metricTexts[3], Text("abc"));
    // The values array ends before entry 4: its value is 0.
    EXPECT_EQ(m.metrics[4].format, 4);
    // The entry remains valid although its value is missing. Passing no values array at all for a
    // valid entry is refused with -5003 instead.
    EXPECT_EQ(m.metrics[4].valid, 1);
    EXPECT_EQ(m.metrics[4].metric_u.gauge32, 0);

    const TSubbuffer& u = c.subbuffers[3];
    EXPECT_EQ(u.format, ARM_SUBBUFFER_USER);
    EXPECT_EQ(u.name, Text("bob"));
    EXPECT_EQ(u.idValid, 1);
    EXPECT_EQ(u.id, std::string(16, '\x55'));

    EXPECT_EQ(ReadLong(handle), 0x1122334455667788LL);
    // The call wrote the first 100 bytes; the rest is what the caller had.
    EXPECT_EQ(Read(correlator), std::string(100, '\x3C') + std::string(412, 'k'));
}

// Null at the two levels means different things: a null argument yields no sub-buffer, while an
// array holding only nulls yields one with empty fields.
TEST_F(Arm4NativeTest, AbsentElementsAreSkipped)
{
    // No metric values: the list holds the context and the user only.
    EXPECT_EQ(StartTransaction(Objects({nullptr, nullptr}), nullptr, nullptr, Objects({nullptr, nullptr, nullptr})), 0);
    const auto& c = Last();
    ASSERT_EQ(c.subbuffers.size(), 2u);
    EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_TRAN_CONTEXT);
    EXPECT_TRUE(c.subbuffers[0].contexts.empty());
    EXPECT_EQ(c.subbuffers[0].uri, Text());
    EXPECT_EQ(c.subbuffers[1].format, ARM_SUBBUFFER_USER);
    // With no ID given the flag is 0 and the ID bytes are zeroed, not left undefined.
    EXPECT_EQ(c.subbuffers[1].idValid, 0);
    EXPECT_EQ(c.subbuffers[1].name, Text());
    EXPECT_EQ(c.subbuffers[1].id, std::string(16, '\0'));

    // No sub-buffer at all: a list of none.
    recording_arm4::Reset();
    // The library gets a list with a count of zero, not a null pointer, even though the Java array
    // itself is null.
    EXPECT_EQ(NATIVE4(armUpdateTransaction)(env, nullptr, 5, 0, nullptr), 0);
    EXPECT_FALSE(Last().bufferNull);
    EXPECT_TRUE(Last().subbuffers.empty());
}

TEST_F(Arm4NativeTest, StopWithADiagnosticDetailOnly)
{
    // An arbitrary library result, which must reach the caller unchanged.
    recording_arm4::Answers().rc = -20123;
    // One element: the metric values are not read and count as absent.
    EXPECT_EQ(NATIVE4(armStopTransaction)(env, nullptr, 77, ARM_STATUS_FAILED, 3, Objects({Objects({Str("oops")})})),
              -20123);
    const auto& c = Last();
    EXPECT_EQ(c.handle, 77);
    EXPECT_EQ(c.status, ARM_STATUS_FAILED);
    ASSERT_EQ(c.subbuffers.size(), 1u);
    EXPECT_EQ(c.subbuffers[0].format, ARM_SUBBUFFER_DIAG_DETAIL);
    EXPECT_EQ(c.subbuffers[0].diag, Text("oops"));
}

TEST_F(Arm4NativeTest, TextsReachTheLibraryTerminated)
{
    // The Java side put no terminator: the library still reads "abc" and no
    // byte past the array (a sanitizer build reports any).
    jbyteArray out = Bytes(std::string(16, '\0'));
    // Bytes passes exactly the characters given, so neither the key nor the value ends in a zero
    // byte here.
    jobject identity = Objects({Objects({Bytes("key")}), Objects({Bytes("value")}), nullptr});
    EXPECT_EQ(NATIVE4(armRegisterApplication)(env, nullptr, Bytes("abc"), nullptr, 0,
                                              Objects({identity, Ints({106})}), out),
              0);
    EXPECT_EQ(Last().text1, Text("abc"));
    EXPECT_EQ(Last().subbuffers[0].properties, (std::vector<std::pair<Text, Text>>{{Text("key"), Text("value")}}));
    // Through the pinned path too, on stop and start.
    EXPECT_EQ(NATIVE4(armStopTransaction)(env, nullptr, 1, 0, 0, Objects({Objects({Bytes("late")})})), 0);
    // The terminator has to come from a copy, since the byte after the last Java element is not
    // the binding's to read or write.
    EXPECT_EQ(Last().subbuffers[0].diag, Text("late"));
    EXPECT_EQ(StartTransaction(Objects({Objects({Bytes("v")}), Bytes("/u")}), nullptr, nullptr,
                               Objects({nullptr, Bytes("al"), nullptr})),
              0);
    EXPECT_EQ(Last().subbuffers[0].contexts, std::vector<Text>{Text("v")});
    EXPECT_EQ(Last().subbuffers[0].uri, Text("/u"));
    EXPECT_EQ(Last().subbuffers[1].name, Text("al"));
    // A UTF-16 text keeps both of its zero bytes.
    EXPECT_EQ(NATIVE4(armRegisterMetric)(env, nullptr, nullptr, Bytes(std::string("a\0b\0", 4)), 1, 0,
                                         Bytes(""), nullptr, 0, 0, out),
              0);
    // The recorder reads up to the first zero byte, so of the four bytes it sees only "a".
    EXPECT_EQ(Last().text1, Text("a"));
    // An empty Java array arrives as an empty string, not as null.
    EXPECT_EQ(Last().text2, Text(""));
    // This native takes no sub-buffer array, so here the library does get a null list.
    EXPECT_TRUE(Last().bufferNull);
}

// Covers the two natives that pass their flags on, with sub-buffer layouts of their own: context,
// metrics, user and diagnostic detail for report, context and user for generate.
TEST_F(Arm4NativeTest, ReportAndGenerateUseTheCopyingBuilders)
{
    // Format 2 takes its value from a long[]. The value is negative so that the check below,
    // through the signed union member, shows that all 64 bits arrived.
    jobject metrics = Objects({Bytes("\x02"), nullptr, Booleans({true}), Objects({Longs({-5})})});
    EXPECT_EQ(NATIVE4(armReportTransaction)(env, nullptr, 8, Id(0x66), ARM_STATUS_ABORTED, 1500, -1, nullptr, 0,
                                            nullptr, 0, ARM_FLAG_TRACE_REQUEST,
                                            Objects({Objects({TextObjects({"x"}), nullptr}), metrics,
                                                     Objects({nullptr, Str("u"), nullptr}), Objects({Str("d")})})),
              0);
    const auto& c = Last();
    EXPECT_EQ(c.status, ARM_STATUS_ABORTED);
    EXPECT_EQ(c.responseTime, 1500);
    EXPECT_EQ(c.stopTime, -1);
    EXPECT_EQ(c.flags, ARM_FLAG_TRACE_REQUEST);  // passed through here
    ASSERT_EQ(c.subbuffers.size(), 4u);
    EXPECT_EQ(c.subbuffers[0].contexts, std::vector<Text>{Text("x")});
    EXPECT_EQ(c.subbuffers[1].metrics[0].metric_u.gauge64, -5);
    EXPECT_EQ(c.subbuffers[2].name, Text("u"));
    EXPECT_EQ(c.subbuffers[3].diag, Text("d"));

    // Longer than the 512 bytes of a correlator. Only the 100 bytes the library produced may
    // change; the other 500 stay 'q'.
    jbyteArray out = Bytes(std::string(600, 'q'));
    EXPECT_EQ(NATIVE4(armGenerateCorrelator)(env, nullptr, 8, nullptr, nullptr, 0, 2,
                                             Objects({nullptr, Objects({nullptr, Str("gen"), nullptr})}), out),
              0);
    EXPECT_EQ(Last().flags, 2);
    ASSERT_EQ(Last().subbuffers.size(), 1u);
    EXPECT_EQ(Last().subbuffers[0].name, Text("gen"));
    EXPECT_EQ(Read(out), std::string(100, '\x3C') + std::string(500, 'q'));
}

// The per-transaction builders keep up to 20 context values and 7 metric
// entries in the caller's arrays, and allocate beyond.
TEST_F(Arm4NativeTest, PinnedBuildersUseTheStackArraysUpToTheirSize)
{
    // 20 is the last count that fits the caller's array, 25 needs an allocation.
    for (int count : {20, 25}) {
        SCOPED_TRACE(count);
        std::vector<std::string> values;
        for (int i = 0; i < count; ++i) values.push_back("v" + std::to_string(i));
        // The strings in the sub-buffer point into Java elements that this object holds, so it has
        // to outlive the checks below. A new one per pass also starts its pinned count at zero.
        CJniCallScratch scratch(env);
        const arm_char_t* stack[kContextStackEntries] = {};
        arm_subbuffer_tran_context_t sb;
        ASSERT_EQ(set_tran_context_perf_subbuffer(env, &sb, Objects({TextObjects(values), nullptr}), scratch, stack), 0);
        EXPECT_EQ(sb.header.format, ARM_SUBBUFFER_TRAN_CONTEXT);
        ASSERT_EQ(sb.context_value_count, count);
        // Comparing the pointers tells which storage was used: the caller's array for 20 values,
        // another one for 25.
        EXPECT_EQ(sb.context_value_array == stack, count <= 20);
        for (int i = 0; i < count; ++i) EXPECT_STREQ(sb.context_value_array[i], values[i].c_str());
        // Terminated values are the Java elements themselves, not copies.
        EXPECT_EQ(scratch.PinnedCount(), static_cast<size_t>(count));
    }
    // The same boundary for metric entries: 7 fit, 8 do not.
    for (int count : {7, 8}) {
        SCOPED_TRACE(count);
        CJniCallScratch scratch(env);
        arm_metric_t stack[kMetricStackEntries];
        arm_subbuffer_metric_values_t sb;
        const std::string formats(static_cast<size_t>(count), '\x01');
        // A new boolean array is all false, so no entry is valid and the empty values array is
        // never consulted.
        jbooleanArray valid = env->NewBooleanArray(count);
        ASSERT_EQ(set_metric_values_perf_subbuffer(env, &sb, Objects({Bytes(formats), nullptr, valid, Objects({})}),
                                                   scratch, stack),
                  0);
        EXPECT_EQ(sb.count, count);
        EXPECT_EQ(sb.metric_value_array == stack, count <= 7);
    }
}

// Repeats a start and a stop, which both pin Java elements, so that an element not released has
// many chances to show.
TEST_F(Arm4NativeTest, ThePinnedElementsAreGivenBack)
{
    // A Java array whose elements stayed obtained could not be freed: the
    // checked VM reports it when the frame ends; each call here gives all back.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(env->PushLocalFrame(64), 0);
        // Three context values, a URI and a user name: five texts to pin and release in one call.
        ASSERT_EQ(StartTransaction(Objects({TextObjects({"a", "b", "c"}), Str("u")}), nullptr, nullptr,
                                   Objects({nullptr, Str("n"), nullptr})),
                  0);
        ASSERT_EQ(NATIVE4(armStopTransaction)(env, nullptr, 1, 0, 0, Objects({Objects({Str("d")})})), 0);
        env->PopLocalFrame(nullptr);
    }
    // Nothing resets the record inside the loop: 50 rounds of one start and one stop make 100
    // calls.
    EXPECT_EQ(Calls().size(), 100u);
}

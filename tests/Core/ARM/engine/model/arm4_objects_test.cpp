/*
 * Checks the ARM 4 objects for applications, transaction classes, metrics and instances, first for
 * the identifiers they derive and then for the messages they write. An expected ID is the MD5 of a
 * byte string that the test puts together itself, which pins down the order of the fields and what
 * is left out. IDs build on each other: a class or instance hashes its application's ID, so that
 * has to be known first. The message tests compare payload bytes at fixed offsets, and some read
 * them back and rebuild the object to show that its ID survives the trip.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4MetricMeta.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CSubbuffer.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "util/classlib/Trees/TSAVLTree.h"

namespace {

// The record is zeroed before the strings go in, so the bytes behind them are known. Name and unit
// must fit their fields with the NUL, as strcpy does not check.
TArm4RegisterMetric Metric(const char* name, const char* unit, uint8_t format = 1,
                           uint16_t usage = 2) {
    TArm4RegisterMetric r;
    std::memset(&r, 0, sizeof r);
    for (int i = 0; i < 16; ++i) r.app_id[i] = static_cast<unsigned char>(0xA0 + i);
    std::strcpy(r.metric_name, name);
    std::strcpy(r.unit, unit);
    r.format = format;
    r.usage = usage;
    return r;
}

// The bytes a metric ID is hashed from: application ID, name, format, usage and unit. Both strings
// carry their NUL, so an empty unit still adds one byte. usage is copied as it lies in memory.
std::string MetricInput(const TArm4RegisterMetric& r) {
    std::string s(reinterpret_cast<const char*>(r.app_id), 16);
    s += std::string(r.metric_name) + '\0';
    s += static_cast<char>(r.format);
    s += std::string(reinterpret_cast<const char*>(&r.usage), 2);
    s += std::string(r.unit) + '\0';
    return s;
}

// Copies the 16 bytes in their stored order, with no byte swapping.
arm_id_t ToId(const CUUID& u) {
    arm_id_t id;
    std::memcpy(id.id_u.uint8, u.GetBytes(), 16);
    return id;
}

// Zeroing the whole message lets the tests tell what createMessage wrote from what it left alone.
TArmMessage Prepared(int type) {
    TArmMessage m;
    std::memset(&m, 0, sizeof m);
    m.msg_type = type;
    return m;
}

}  // namespace

TEST(Arm4Ids, ApplicationClassAndMetricIdsAreTheMd5OfTheirDefinitions) {
    TArmName idn[] = {TArmName("owner"), TArmName("site")};
    TArmName idv[] = {TArmName("ops"), TArmName("eu")};
    TArmName ctx[] = {TArmName("region")};
    CArm4Application app(TArmName("shop"), 2, idn, idv, 1, ctx);
    EXPECT_EQ(Bytes(app.getUUID()), std::string(16, '\0'));  // the engine derives nothing
    // The input is the name, each identity name followed by its value, then the context names,
    // joined without separators.
    EXPECT_EQ(Bytes(app.deriveID()), Md5("shopowneropssiteeuregion"));

    // The same pairs in another order must give another ID, so the order of the arrays is part of
    // the definition.
    TArmName swappedN[] = {TArmName("site"), TArmName("owner")};
    TArmName swappedV[] = {TArmName("eu"), TArmName("ops")};
    CArm4Application swapped(TArmName("shop"), 2, swappedN, swappedV, 1, ctx);
    EXPECT_NE(Bytes(swapped.deriveID()), Bytes(app.deriveID()));

    CUUID appId = app.deriveID();
    CArm4TransactionClass cls(TArmName("buy"), appId, 2, idn, idv, 1, ctx, TArmName("/cart"));
    // A class puts the 16 raw bytes of the application ID in front, and its URI comes last.
    EXPECT_EQ(Bytes(cls.getUUID()), Md5(Bytes(appId) + "buyownerops" + "siteeu" + "region/cart"));
    // Zero counts go with null arrays, and only the application ID and the name are hashed.
    CArm4TransactionClass bare(TArmName("buy"), appId, 0, nullptr, nullptr, 0, nullptr, TArmName());
    EXPECT_EQ(Bytes(bare.getUUID()), Md5(Bytes(appId) + "buy"));
    CArm4TransactionClass reordered(TArmName("buy"), appId, 2, swappedN, swappedV, 1, ctx,
                                    TArmName("/cart"));
    EXPECT_NE(Bytes(reordered.getUUID()), Bytes(cls.getUUID()));

    TArm4RegisterMetric r = Metric("latency", "ms");
    CArm4MetricMeta m(r);
    EXPECT_EQ(Bytes(m.getUUID()), Md5(MetricInput(r)));
    // A metric without a unit is a definition of its own, with an ID different from the one in ms.
    TArm4RegisterMetric noUnit = Metric("latency", "");
    EXPECT_EQ(Bytes(CArm4MetricMeta(noUnit).getUUID()), Md5(MetricInput(noUnit)));
    EXPECT_NE(Bytes(CArm4MetricMeta(noUnit).getUUID()), Bytes(m.getUUID()));
}

TEST(Arm4Ids, UnterminatedMetricFieldsAreCutAtTheirEnd) {
    TArm4RegisterMetric r = Metric("x", "y");
    // Both fields are filled to the last byte without a NUL. The object must cut them to one byte
    // less than the field, and hash the cut text followed by a NUL.
    std::memset(r.metric_name, 'n', sizeof r.metric_name);
    std::memset(r.unit, 'u', sizeof r.unit);
    CArm4MetricMeta m(r);
    EXPECT_EQ(std::strlen(m.getName()), sizeof r.metric_name - 1);
    EXPECT_EQ(std::strlen(m.getUnit()), sizeof r.unit - 1);
    std::string expect(reinterpret_cast<const char*>(r.app_id), 16);
    // The bytes 02 00 are the usage value 2 as a little-endian host holds it in memory.
    expect += std::string(381, 'n') + '\0' + char(1) + std::string("\x02\x00", 2) +
              std::string(381, 'u') + '\0';
    EXPECT_EQ(Bytes(m.getUUID()), Md5(expect));
}

TEST(Arm4Ids, InstanceUuidFeedsIdNamesValuesAndSystemAddress) {
    TArmName ctx[] = {TArmName("region"), TArmName("zone")};
    CArm4Application app(TArmName("shop"), 0, nullptr, nullptr, 2, ctx);
    // The constructor leaves the application's UUID unset, and the instance hashes that UUID, so
    // it has to be set before the instance is built.
    app.setUUID(ToId(app.deriveID()));
    TArm4SubbufferSystemAddress sa;
    // The structure is hashed as raw bytes, unused ones included, so it has to be zeroed for the
    // result to repeat.
    std::memset(&sa, 0, sizeof sa);
    sa.address[0] = 7;
    std::string saBytes(reinterpret_cast<const char*>(&sa), sizeof sa);

    TArmName values[] = {TArmName("eu"), TArmName("a")};
    CArm4ApplicationInstance inst(&app, TArmName("i1"), TArmName("g1"), 5, values, sa);
    // The handle 5 does not appear in the input: two instances that differ only in their handle
    // share a UUID.
    EXPECT_EQ(Bytes(inst.getUUID()), Md5(Bytes(app.getUUID()) + "i1" + "g1" + "eua" + saBytes));

    // One value read for two names: the other is empty and feeds nothing.
    CArm4ApplicationInstance partial(&app, TArmName("i1"), TArmName(""), 6, values, sa, 1);
    EXPECT_EQ(Bytes(partial.getUUID()), Md5(Bytes(app.getUUID()) + "i1" + "eu" + saBytes));
    // The preset "x" shows that both slots are written, the one without a value as an empty
    // string.
    TArmName out[2] = {TArmName("x"), TArmName("x")};
    partial.getContextValues(out);
    EXPECT_STREQ(out[0].get_name(), "eu");
    EXPECT_STREQ(out[1].get_name(), "");

    // A change in a single address byte is enough to give another UUID.
    TArm4SubbufferSystemAddress other = sa;
    other.address[0] = 8;
    CArm4ApplicationInstance differs(&app, TArmName("i1"), TArmName("g1"), 5, values, other);
    EXPECT_NE(Bytes(differs.getUUID()), Bytes(inst.getUUID()));
}

TEST(Arm4Registries, TreesFindByIdAndHandle) {
    TSAVLTree instances(0, false);
    TArm4SubbufferSystemAddress sa{};
    instances.addNode(new CArm4ApplicationInstance(nullptr, TArmName("a"), TArmName(), -1, nullptr, sa));
    instances.addNode(new CArm4ApplicationInstance(nullptr, TArmName("b"), TArmName(), 1, nullptr, sa));
    // A key built from the handle alone is enough for a search, because the tree orders instances
    // by handle.
    CArm4ApplicationInstance key(1);
    auto* found = static_cast<CArm4ApplicationInstance*>(instances.findNode(&key));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->getApplicationInstanceName().get_name(), "b");
    // Handles compare as signed values. Taken as unsigned, -1 would sort above 1.
    CArm4ApplicationInstance minus(-1), one(1);
    EXPECT_TRUE(one.greater(minus, 0));
    EXPECT_FALSE(minus.greater(one, 0));

    TSAVLTree classes(0, false);
    CUUID appId("00112233445566778899AABBCCDDEEFF");
    auto* cls = new CArm4TransactionClass(TArmName("t"), appId, 0, nullptr, nullptr, 0, nullptr, TArmName());
    CUUID clsId = cls->getUUID();
    classes.addNode(cls);
    // Classes are found by UUID, so the search key needs neither name nor application.
    CArm4TransactionClass lookup(clsId);
    EXPECT_EQ(classes.findNode(&lookup), cls);
}

TEST(Arm4Application, MetricDefinitionsAndTheirWindow) {
    CArm4Application app(TArmName("shop"), 0, nullptr, nullptr, 0, nullptr);
    // With no identity names there is nothing to copy: a null array is accepted and a real one
    // stays as it was.
    TArmName none[1] = {TArmName("kept")};
    app.getIdentityNames(nullptr);
    app.getIdentityNames(none);
    EXPECT_STREQ(none[0].get_name(), "kept");

    auto* a = new CArm4MetricMeta(Metric("a", "ms"));
    auto* b = new CArm4MetricMeta(Metric("b", "ms"));
    auto* c = new CArm4MetricMeta(Metric("c", "ms"));
    ASSERT_TRUE(app.addMetricMeta(a));
    ASSERT_TRUE(app.addMetricMeta(b));
    ASSERT_TRUE(app.addMetricMeta(c));
    // It has the same definition as the first metric, so it gets the same ID and is refused. It is
    // then not kept by the application, which matters because it lives on the stack.
    CArm4MetricMeta dup(Metric("a", "ms"));
    EXPECT_FALSE(app.addMetricMeta(&dup));
    // The application hands back the very object it was given and not a copy.
    EXPECT_EQ(app.getMetricMeta(ToId(a->getUUID())), a);
    EXPECT_EQ(app.getMetricDefCount(), 3);

    CArm4MetricMeta* all[3] = {};
    app.getMetricMetaDefinitions(all, 0, 3);
    CArm4MetricMeta* window[2] = {};
    // The second argument is the position to start from and the third the number wanted, so this
    // window covers entries 1 and 2 of the full list.
    app.getMetricMetaDefinitions(window, 1, 2);
    // Root first, then the larger subtree, then the smaller.
    EXPECT_EQ(window[0], all[1]);
    EXPECT_EQ(window[1], all[2]);
    // Three nodes always balance into a root with one child on each side, whatever order their IDs
    // were added in.
    EXPECT_TRUE(all[1]->greater(*all[0], 0));
    EXPECT_TRUE(all[0]->greater(*all[2], 0));
}

TEST(Arm4TransactionClass, SlotsAndSequence) {
    CArm4TransactionClass cls(TArmName("t"), CUUID(), 0, nullptr, nullptr, 0, nullptr, TArmName());
    CArm4MetricMeta first(Metric("a", "ms")), second(Metric("b", "ms"));
    // Slot 7 is out of range, so the call has no effect and the count stays 0.
    cls.addMetricMeta(7, &first);
    EXPECT_EQ(cls.getMetricMeta(7), nullptr);
    EXPECT_EQ(cls.getMetricCount(), 0);
    cls.addMetricMeta(2, &first);
    // A second metric for the same slot replaces the first, and the count remains 1.
    cls.addMetricMeta(2, &second);
    ASSERT_NE(cls.getMetricMeta(2), nullptr);
    EXPECT_NE(cls.getMetricMeta(2), &second);  // its own copy
    EXPECT_STREQ(cls.getMetricMeta(2)->getName(), "b");
    EXPECT_EQ(cls.getMetricCount(), 1);
    // The class counter starts at 0, runs to 255 and then wraps to 0.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(cls.getNextSequenceValue(), i);
    EXPECT_EQ(cls.getNextSequenceValue(), 0);
}

TEST(Arm4Messages, RegisterApplicationPayload) {
    CArm4Application none(TArmName("plain"), 0, nullptr, nullptr, 0, nullptr);
    TArmMessage m = Prepared(35);
    none.createMessage(m);
    const unsigned char* p = m.messages.bytes;
    EXPECT_STREQ(reinterpret_cast<const char*>(p), "plain");
    EXPECT_EQ(m.messages.registerApplication.subbuffer_flags, 0u);
    // With no names the area at offset 420 is just the two terminators of its empty lists, and the
    // flag stays clear.
    EXPECT_EQ(p[420], 0);
    EXPECT_EQ(p[421], 0);

    TArmName ctx[] = {TArmName("region")};
    TArmName idn[] = {TArmName("owner")};
    // The empty value has to be written as a blank, since an empty string would end the pair list
    // early.
    TArmName idv[] = {TArmName("")};
    CArm4Application app(TArmName("shop"), 1, idn, idv, 1, ctx);
    app.setUUID(ToId(app.deriveID()));
    m = Prepared(35);
    app.createMessage(m);
    EXPECT_EQ(m.messages.registerApplication.subbuffer_flags, 0x800u);
    EXPECT_EQ(std::memcmp(m.messages.registerApplication.app_id, app.getUUID().GetBytes(), 16), 0);
    // "region" with its NUL and the terminator takes 8 bytes, and the pair with its terminator
    // takes 9, which makes 17.
    const std::string area("region\0\0owner\0 \0\0", 17);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 420, area.size()), area);

    // What was written reads back through the bounded reader.
    long ic = 0, cc = 0;
    TArmName *in = nullptr, *iv = nullptr, *cn = nullptr;
    char* start = reinterpret_cast<char*>(m.messages.bytes) + 420;
    ASSERT_TRUE(CSubbuffer::extractAppIdentityNameKeyValues(
        start, reinterpret_cast<char*>(m.messages.bytes) + ARM_MESSAGE_PAYLOAD, &ic, &in, &iv, &cc, &cn));
    CArm4Application back(TArmName("shop"), ic, in, iv, cc, cn);
    // The blank must read back as an empty string. If it stayed a blank it would enter the hash
    // and the IDs would differ.
    EXPECT_EQ(Bytes(back.deriveID()), Bytes(app.getUUID()));
    delete[] in;
    delete[] iv;
    delete[] cn;
}

TEST(Arm4Messages, RegisterTransactionPayload) {
    CUUID appId("00112233445566778899AABBCCDDEEFF");
    CArm4TransactionClass cls(TArmName("buy"), appId, 0, nullptr, nullptr, 0, nullptr, TArmName());
    CArm4MetricMeta a(Metric("a", "ms")), b(Metric("b", "ms"));
    // Slots 1 and 5 are used with a gap between them, to show that the message packs only the
    // filled ones.
    cls.addMetricMeta(1, &a);
    cls.addMetricMeta(5, &b);
    TArmMessage m = Prepared(37);
    cls.createMessage(m);
    const TArm4RegisterTransaction& r = m.messages.registerTransaction;
    EXPECT_EQ(r.binding_count, 2);
    EXPECT_EQ(r.subbuffer_flags, 0x200u);
    const unsigned char* p = m.messages.bytes;
    // Each binding takes 24 bytes, with the slot number first and the metric ID 8 bytes in. The
    // first starts at 440 and the second at 440 + 24 = 464.
    EXPECT_EQ(p[440], 1);
    EXPECT_EQ(std::memcmp(p + 448, a.getUUID().GetBytes(), 16), 0);
    EXPECT_EQ(p[464], 5);
    EXPECT_EQ(std::memcmp(p + 472, b.getUUID().GetBytes(), 16), 0);
    // The application ID opens the payload, the name follows at 16, and the class's own ID sits at
    // 400.
    EXPECT_EQ(std::memcmp(p, appId.GetBytes(), 16), 0);
    EXPECT_EQ(std::memcmp(p + 400, cls.getUUID().GetBytes(), 16), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(p) + 16, "buy");

    // A name longer than its field is cut to the field less one.
    std::string longName(500, 'n');
    CArm4TransactionClass big(TArmName(longName.c_str()), appId, 0, nullptr, nullptr, 0, nullptr, TArmName());
    m = Prepared(37);
    big.createMessage(m);
    EXPECT_EQ(std::strlen(m.messages.registerTransaction.tran_name), size_t(ARM4_NAME_FIELD - 1));
}

TEST(Arm4Messages, StartApplicationPayloadKeepsTheSystemAddress) {
    TArmName ctx[] = {TArmName("region"), TArmName("zone")};
    CArm4Application app(TArmName("shop"), 0, nullptr, nullptr, 2, ctx);
    app.setUUID(ToId(app.deriveID()));
    TArm4SubbufferSystemAddress sa{};
    sa.address[3] = 9;
    TArmName values[] = {TArmName("eu"), TArmName("")};
    // The handle needs more than 32 bits, so a copy cut to 32 would arrive as 1 and fail the check
    // below.
    CArm4ApplicationInstance inst(&app, TArmName("i1"), TArmName("g1"), 0x100000001LL, values, sa);
    TArmMessage m = Prepared(39);
    inst.createMessage(m);
    const unsigned char* p = m.messages.bytes;
    EXPECT_EQ(m.messages.startApplication.subbuffer_flags, 0x1000u);
    // "eu" with its NUL takes 3 bytes, the blank for the empty value 2 and the terminator 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 1848, 6), std::string("eu\0 \0\0", 6));
    EXPECT_STREQ(reinterpret_cast<const char*>(p) + 16, "g1");
    EXPECT_STREQ(reinterpret_cast<const char*>(p) + 782, "i1");
    EXPECT_EQ(m.messages.startApplication.app_instance_handle, 0x100000001LL);
    // The address must arrive byte for byte, because the instance UUID is hashed from it.
    EXPECT_EQ(std::memcmp(p + 1568, &sa, sizeof sa), 0);
    EXPECT_EQ(std::memcmp(p, app.getUUID().GetBytes(), 16), 0);

    // The engine rebuilds the same instance, with the same UUID, from the record.
    long count = 2;
    TArmName read[2];
    TArmName* into = read;
    char* area = reinterpret_cast<char*>(m.messages.startApplication.context_values);
    ASSERT_NE(CSubbuffer::extractSingleStrings(area, area + sizeof m.messages.startApplication.context_values,
                                               &count, &into, false), nullptr);
    // The UUID depends on both names, the values and the address, so equality here shows that each
    // of them survived the message. The application is the original object, which still has its ID
    // set.
    CArm4ApplicationInstance again(&app, TArmName(m.messages.startApplication.instance_name),
                                   TArmName(m.messages.startApplication.group_name),
                                   m.messages.startApplication.app_instance_handle, read,
                                   m.messages.startApplication.system_address, count);
    EXPECT_EQ(Bytes(again.getUUID()), Bytes(inst.getUUID()));
}

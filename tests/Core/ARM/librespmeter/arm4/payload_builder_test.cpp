// Sub-buffers reach each request payload at the offsets the engine reads,
// with the matching sub-buffer flags.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/arm4/CArm4PayloadBuilder.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"

namespace {

// Passes sub-buffers to the static functions of CArm4PayloadBuilder and reads the resulting
// message back as raw bytes at fixed offsets, so a shift in the payload layout makes a test fail.
// The builder writes through the typed members of VMessage.messages, and the helpers read the same
// memory through its bytes. The flag word of a payload tells which sub-buffers were accepted; one
// that is refused must leave both its bit and its area at zero. This works only on a cleared
// message, so the tests call SetUp again before they build a second payload in it.
class PayloadBuilder : public ::testing::Test {
protected:
    void SetUp() override { std::memset(&VMessage, 0, sizeof VMessage); }

    const unsigned char* At(size_t payloadOffset) const { return VMessage.messages.bytes + payloadOffset; }
    uint32_t U32(size_t payloadOffset) const
    {
        uint32_t v;
        // Copied instead of read through a cast pointer, so the offset need not be aligned; the
        // value is in the machine's byte order.
        std::memcpy(&v, At(payloadOffset), 4);
        return v;
    }
    // Ends at the first null, so it cannot show what follows a string. Bytes is used where
    // terminators or the space behind them matter.
    std::string Text(size_t payloadOffset) const { return reinterpret_cast<const char*>(At(payloadOffset)); }
    std::string Bytes(size_t payloadOffset, size_t n) const
    {
        return std::string(reinterpret_cast<const char*>(At(payloadOffset)), n);
    }

    TArmMessage VMessage;
};

// The charset comes back in two places: in the variable passed by reference and, if the
// application declared one, in the payload at offset 412.
TEST_F(PayloadBuilder, RegisterApplicationCharsetAndIdentity)
{
    struct Case {
        const char* what;
        bool withCharset;
        arm_charset_t given;
        int rc;
        long charset;
        uint32_t flags;
        int32_t field;
    } cases[] = {
        {"no charset: UTF-8, nothing written", false, 0, 0, 106, 0x800, 0},
        {"1015 is stored as 1013", true, 1015, 0, 1013, 0x400 | 0x800, 1013},
        {"1014", true, 1014, 0, 1014, 0x400 | 0x800, 1014},
        {"unsupported", true, 4, -1500, -7, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // The identity in the charset the application declares.
        const bool wide = c.given >= 1013 && c.given <= 1015;
        // The second argument of UTF16 selects big-endian. 1013 and 1015 are written that way and
        // 1014 little-endian, so the text agrees with the charset declared beside it.
        const std::string k = wide ? UTF16(u"k", c.given != 1014) : std::string("k");
        const std::string v = wide ? UTF16(u"v", c.given != 1014) : std::string("v");
        const arm_property_t props[] = {{k.c_str(), v.c_str()}};
        arm_subbuffer_app_identity_t identity = {{ARM_SUBBUFFER_APP_IDENTITY}, 1, props, 0, nullptr};
        arm_subbuffer_charset_t cs = {{ARM_SUBBUFFER_CHARSET}, c.given, 0};
        TBuffer4 with({&cs, &identity});
        TBuffer4 without({&identity});
        // A value that no accepted charset gives, so the unsupported case can show that the
        // variable was left alone.
        long charset = -7;
        EXPECT_EQ(CArm4PayloadBuilder::registerApplication(VMessage.messages.registerApplication,
                                                           c.withCharset ? with.get() : without.get(), charset),
                  c.rc)
            << c.what;
        EXPECT_EQ(charset, c.charset) << c.what;
        // 0x800 stands for the identity and 0x400 for a declared charset. With an unsupported
        // charset neither is set, as the identity is not written either.
        EXPECT_EQ(U32(404), c.flags) << c.what;
        EXPECT_EQ(static_cast<int32_t>(U32(412)), c.field) << c.what;
        // The first null is the empty list of context names, then come "k" and "v" with their
        // terminators, then the null that ends the pairs. Both UTF-16 forms arrive as the same
        // single bytes.
        EXPECT_EQ(Bytes(420, 6), c.rc == 0 ? std::string("\0k\0v\0\0", 6) : std::string(6, '\0')) << c.what;
    }
}

TEST_F(PayloadBuilder, RegisterTransactionBindingsOnlyWithValidIds)
{
    const arm_metric_binding_t good[] = {{3, MakeID(0x11)}};
    // An ID of zeros counts as invalid.
    arm_id_t zero = {};
    const arm_metric_binding_t badId[] = {{3, zero}};
    for (bool valid : {true, false}) {
        SetUp();
        arm_subbuffer_metric_bindings_t sub = {{ARM_SUBBUFFER_METRIC_BINDINGS}, 1, valid ? good : badId};
        TBuffer4 buffer({&sub});
        CArm4PayloadBuilder::registerTransaction(VMessage.messages.registerTransaction, buffer.get(), 106);
        // The identity area always carries "URI".
        EXPECT_EQ(U32(420), valid ? 0x2000u | 0x200u : 0x2000u);
        EXPECT_EQ(U32(432), valid ? 1u : 0u);
        // The binding's slot is the first byte of its entry, and a refused binding leaves it zero.
        EXPECT_EQ(At(440)[0], valid ? 3 : 0);
        EXPECT_EQ(Bytes(608, 6), std::string("URI\0\0\0", 6));
    }
}

TEST_F(PayloadBuilder, StartApplicationAddressAndContext)
{
    // Five bytes, so the case that claims a length of 5 still points at that many.
    const unsigned char ip[] = {10, 0, 0, 1, 9};
    const arm_id_t id = MakeID(0x21);
    arm_id_t zero = {};
    const char* values[] = {"eu"};
    arm_subbuffer_app_context_t context = {{ARM_SUBBUFFER_APP_CONTEXT}, 1, values};
    struct Case {
        const char* what;
        int16_t length;
        arm_boolean_t idValid;
        arm_id_t id;
        uint32_t flags;
    } cases[] = {
        {"IPv4", 4, ARM_TRUE, id, 0x8 | 0x1000},
        {"IPv4 of 5 is left out", 5, ARM_TRUE, id, 0x1000},
        {"said valid, ID is not", 4, ARM_TRUE, zero, 0x1000},
        {"no ID", 4, ARM_FALSE, zero, 0x8 | 0x1000},
    };
    for (const Case& c : cases) {
        SetUp();
        arm_subbuffer_system_address_t address = {{ARM_SUBBUFFER_SYSTEM_ADDRESS}, 1, c.length, ip, c.idValid, c.id};
        TBuffer4 buffer({&address, &context});
        CArm4PayloadBuilder::startApplication(VMessage.messages.startApplication, buffer.get(), 106);
        // An address with a wrong length or a false claim of a valid ID is dropped as a whole. The
        // context keeps its bit 0x1000 in these cases too, so one bad sub-buffer does not cost the
        // others.
        EXPECT_EQ(U32(1552), c.flags) << c.what;
        const bool kept = (c.flags & 0x8) != 0;
        // Format 1 and length 4 as two-byte little-endian numbers, then 10, 0, 0, 1.
        EXPECT_EQ(Bytes(1568, 8), kept ? std::string("\x01\0\x04\0\x0a\0\0\x01", 8) : std::string(8, '\0')) << c.what;
        EXPECT_EQ(Bytes(1848, 4), std::string("eu\0\0", 4)) << c.what;
    }
}

TEST_F(PayloadBuilder, StartTransactionEverySubbufferInItsPlace)
{
    // Eight different bytes, so a wrong offset or a swapped half cannot go unnoticed.
    arm_subbuffer_arrival_time_t arrival = {{ARM_SUBBUFFER_ARRIVAL_TIME}, 0x1122334455667788LL};
    // Cleared first because 16 raw bytes of it are compared below, including fields not set here.
    arm_metric_t metric = {};
    metric.slot = 2;
    metric.format = ARM_METRIC_FORMAT_GAUGE32;
    metric.valid = ARM_TRUE;
    metric.metric_u.gauge32 = -5;
    arm_subbuffer_metric_values_t values = {{ARM_SUBBUFFER_METRIC_VALUES}, 1, &metric};
    arm_subbuffer_user_t user = {{ARM_SUBBUFFER_USER}, "bob", ARM_FALSE, {}};
    arm_subbuffer_tran_context_t context = {{ARM_SUBBUFFER_TRAN_CONTEXT}, 0, nullptr, "/buy"};
    // A start does not take this kind; no extra bit may appear in the flags because of it.
    arm_subbuffer_diag_detail_t ignored = {{ARM_SUBBUFFER_DIAG_DETAIL}, "not taken here"};
    TBuffer4 buffer({&arrival, &values, &user, &context, &ignored});
    for (bool ignoreUser : {false, true}) {
        SetUp();
        CArm4PayloadBuilder::startTransaction(VMessage.messages.startTransaction, buffer.get(), 106, ignoreUser);
        // Only bit 0x1, the user's, depends on ignoreUser. The rest of the payload has to be the
        // same in both rounds.
        EXPECT_EQ(U32(548), ignoreUser ? 0x2u | 0x4u | 0x4000u : 0x1u | 0x2u | 0x4u | 0x4000u);
        int64_t at;
        std::memcpy(&at, At(560), 8);
        EXPECT_EQ(at, 0x1122334455667788LL);
        EXPECT_EQ(U32(568), 1u);
        EXPECT_EQ(Bytes(576, 16), std::string(reinterpret_cast<const char*>(&metric), 16));
        EXPECT_EQ(Text(792), ignoreUser ? "" : "bob");
        EXPECT_EQ(Bytes(1200, 6), std::string("/buy\0\0", 6));
    }
}

TEST_F(PayloadBuilder, AUserWhoseIdIsSaidValidButIsNotIsLeftOut)
{
    arm_id_t zero = {};
    arm_subbuffer_user_t user = {{ARM_SUBBUFFER_USER}, "bob", ARM_TRUE, zero};
    TBuffer4 buffer({&user});
    CArm4PayloadBuilder::reportTransaction(VMessage.messages.reportTransaction, buffer.get(), 106, false);
    // The user's bit is missing, while 0x4000 is set although no transaction context was given:
    // the area then holds a blank in place of the URI.
    EXPECT_EQ(U32(1084), 0x4000u);
    EXPECT_EQ(Text(1320), "");
    EXPECT_EQ(Bytes(1728, 3), std::string(" \0\0", 3));
    // The buffer is not built again; it refers to this structure, so the change reaches the next
    // call.
    user.id = MakeID(1);
    SetUp();
    CArm4PayloadBuilder::generateCorrelator(VMessage.messages.generateCorrelator, buffer.get(), 106, false);
    EXPECT_EQ(U32(544), 0x1u | 0x4000u);
    EXPECT_EQ(Text(552), "bob");
    EXPECT_EQ(U32(552 + 384), 1u);
}

TEST_F(PayloadBuilder, StopAndUpdateMetricsAndDetail)
{
    arm_metric_t metric = {};
    metric.slot = 6;
    metric.format = ARM_METRIC_FORMAT_STRING32;
    metric.valid = ARM_TRUE;
    metric.metric_u.string32 = "state";
    arm_subbuffer_metric_values_t values = {{ARM_SUBBUFFER_METRIC_VALUES}, 1, &metric};
    // Longer than the field: 2,047 characters and a null are kept.
    const std::string detail(3000, 'd');
    arm_subbuffer_diag_detail_t diag = {{ARM_SUBBUFFER_DIAG_DETAIL}, detail.c_str()};
    TBuffer4 buffer({&values, &diag});
    CArm4PayloadBuilder::stopTransaction(VMessage.messages.stopTransaction, buffer.get(), 106);
    EXPECT_EQ(U32(16), 0x4u | 0x10u);
    EXPECT_EQ(U32(24), 1u);
    // The text of a string metric has its own place, 120 bytes after the metric count, at offset
    // 144.
    EXPECT_EQ(Text(24 + 120), "state");
    EXPECT_EQ(Text(248), std::string(2047, 'd'));

    SetUp();
    CArm4PayloadBuilder::updateTransaction(VMessage.messages.updateTransaction, buffer.get(), 106);
    // The buffer still holds the diagnostic detail, but an update takes only the metrics, so 0x10
    // is absent.
    EXPECT_EQ(U32(12), 0x4u);
    EXPECT_EQ(Text(24 + 120), "state");
}

TEST_F(PayloadBuilder, NamesGoInAsUTF8CutToTheirField)
{
    char field[8];
    // With no zero byte in the field beforehand, the terminator found later must come from
    // copyName.
    std::memset(field, 0x5A, sizeof field);
    const std::string name = UTF16(u"\u00e9\u00e9\u00e9\u00e9", true);  // 8 bytes of UTF-8
    CArm4PayloadBuilder::copyName(field, sizeof field, name.c_str(), 1013, 127);
    // Seven of the eight bytes are free for text, but a fourth two-byte character would need
    // eight. Three characters, six bytes, remain and none is split.
    EXPECT_STREQ(field, "\xC3\xA9\xC3\xA9\xC3\xA9");
}

}  // namespace

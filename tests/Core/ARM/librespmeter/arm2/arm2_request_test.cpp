// The ARM 2.0 measurement payloads, read back at their record offsets.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/arm2/CArm2Request.h"

namespace {

constexpr size_t kPayload = 16;  // record offset of the payload

// Reads a 32-bit field in host byte order. The offset counts from the start of the record, so
// callers add kPayload; memcpy avoids any demand on alignment.
int32_t Word(const TArmMessage& message, size_t recordOffset)
{
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&message) + recordOffset, sizeof value);
    return value;
}

const unsigned char* At(const TArmMessage& message, size_t recordOffset)
{
    return reinterpret_cast<const unsigned char*>(&message) + recordOffset;
}

// Caller data of the given format, bytes 8 onward a running pattern.
std::vector<char> Data(int32_t format, size_t size)
{
    // The format word then replaces bytes 0 to 3, so size must be at least 4. The flags byte
    // becomes 4 * 7 + 1 = 0x1D, which has neither 0x80 nor 0x40 set, and byte 5 becomes 0x24,
    // without 0x80: such data announces no correlator and no metrics.
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 7 + 1);
    }
    std::memcpy(data.data(), &format, sizeof format);
    return data;
}

// Starting from zero bytes lets AllZero show which parts of the payload a builder left alone.
TArmMessage Zeroed()
{
    TArmMessage message;
    std::memset(&message, 0, sizeof message);
    return message;
}

// The range is half open: the byte at to is not looked at, so the end of one field can be given as
// the start of the next.
bool AllZero(const TArmMessage& message, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (At(message, i)[0] != 0) {
            return false;
        }
    }
    return true;
}

const TArmTime kNow{1700000000, 123456789};
// The same moment on the monotonic clock as well.
const TArm2Stamp kStamp{kNow, 987654321012LL};

int64_t Long(const TArmMessage& message, size_t offset)
{
    int64_t v = 0;
    std::memcpy(&v, At(message, offset), sizeof v);
    return v;
}

}  // namespace

TEST(Arm2Request, StartSendsFormatOneDataOnly)
{
    const std::vector<char> format1 = Data(1, 256);
    TArmMessage message = Zeroed();
    // The size given, 300, is larger than the fixed 256-byte block. The copy stops at 256 while
    // the size field still carries 300.
    CArm2Request::Start(message, 0, format1.data(), 300, kStamp);
    EXPECT_EQ(Word(message, kPayload + 0), 0);
    EXPECT_EQ(Word(message, kPayload + 4), 0);  // flags never sent
    EXPECT_EQ(std::memcmp(At(message, kPayload + 8), format1.data(), 256), 0);
    EXPECT_EQ(Word(message, kPayload + 264), 300);
    EXPECT_EQ(Word(message, kPayload + 268), kNow.seconds);
    EXPECT_EQ(Word(message, kPayload + 272), kNow.nanoseconds);
    EXPECT_EQ(Word(message, kPayload + 276), ARM_CLIENT_TIME);
    // The monotonic time follows the clock kind at 276 directly, since record offset 16 + 280 =
    // 296 is already a multiple of 8.
    EXPECT_EQ(Long(message, kPayload + 280), kStamp.monotonicNs);

    struct Case {
        const char* what;
        // A format of -1 marks the row that passes a null pointer instead of data.
        int32_t format;
        int32_t size;
    } cases[] = {{"no data", -1, 256}, {"format 2", 2, 1024}, {"format 1 of size 0", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> data = Data(c.format, 1024);
        message = Zeroed();
        CArm2Request::Start(message, 9, c.format < 0 ? nullptr : data.data(), c.size, kStamp);
        EXPECT_EQ(Word(message, kPayload + 0), 9);
        // Data that is not sent leaves the whole block from 8 to 264 zero, and the size field is
        // zero too, whatever size the caller gave.
        EXPECT_TRUE(AllZero(message, kPayload + 8, kPayload + 264));
        EXPECT_EQ(Word(message, kPayload + 264), c.format == 1 ? c.size : 0);
    }
}

TEST(Arm2Request, UpdateCopiesTheFixedBufferOfItsFormat)
{
    struct Case {
        int32_t format;
        size_t copied;
        // For a known format the caller's own size is kept, 2000 here, even though only 256 or
        // 1024 bytes travel. An unknown format sends neither data nor size.
        int32_t sizeField;
    } cases[] = {{1, 256, 2000}, {2, 1024, 2000}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<char> data = Data(c.format, 2000);
        TArmMessage message = Zeroed();
        CArm2Request::Update(message, 77, 0x55, data.data(), 2000, kNow);
        EXPECT_EQ(Word(message, kPayload + 0), 77);
        EXPECT_EQ(Word(message, kPayload + 4), 0x55);
        EXPECT_EQ(std::memcmp(At(message, kPayload + 8), data.data(), c.copied), 0);
        // The block is 1024 bytes wide for either format, so format 1 leaves its last 768 bytes
        // zero.
        EXPECT_TRUE(AllZero(message, kPayload + 8 + c.copied, kPayload + 1032));
        EXPECT_EQ(Word(message, kPayload + 1032), c.sizeField);
        EXPECT_EQ(Word(message, kPayload + 1036), kNow.seconds);
        EXPECT_EQ(Word(message, kPayload + 1040), kNow.nanoseconds);
    }
}

TEST(Arm2Request, StopSendsDataOfAnyFormat)
{
    // Format 7 would be dropped by the start and the update, but the stop sends it.
    const std::vector<char> data = Data(7, 256);
    TArmMessage message = Zeroed();
    CArm2Request::Stop(message, 0, ARM_FAILED, 3, data.data(), 256, kStamp);
    EXPECT_EQ(Word(message, kPayload + 0), 0);
    EXPECT_EQ(Word(message, kPayload + 4), ARM_FAILED);
    EXPECT_EQ(Word(message, kPayload + 8), 3);
    EXPECT_EQ(std::memcmp(At(message, kPayload + 12), data.data(), 256), 0);
    EXPECT_EQ(Word(message, kPayload + 268), 256);
    EXPECT_EQ(Word(message, kPayload + 272), kNow.seconds);
    EXPECT_EQ(Word(message, kPayload + 276), kNow.nanoseconds);
    EXPECT_EQ(Word(message, kPayload + 280), ARM_CLIENT_TIME);
    // The clock kind ends at 284, and the 8-byte time after it is aligned to 288; a reader that
    // expected it at 284 would get padding.
    EXPECT_EQ(Long(message, kPayload + 288), kStamp.monotonicNs);

    message = Zeroed();
    CArm2Request::Stop(message, 4, 99, 0, nullptr, 256, kStamp);
    EXPECT_EQ(Word(message, kPayload + 4), 99);  // status unchecked
    // The range runs to 272 and so takes in the size field at 268: a null pointer clears the size
    // although 256 was passed.
    EXPECT_TRUE(AllZero(message, kPayload + 12, kPayload + 272));
}

TEST(Arm2Request, ExtensionPayloads)
{
    TArmMessage message = Zeroed();
    CArm2Request::Complete(message, 31, 1500, ARM_ABORT, kNow);
    EXPECT_EQ(Word(message, kPayload + 0), 31);
    EXPECT_EQ(Word(message, kPayload + 4), 1500);
    EXPECT_EQ(Word(message, kPayload + 8), ARM_ABORT);
    EXPECT_EQ(Word(message, kPayload + 12), kNow.seconds);
    EXPECT_EQ(Word(message, kPayload + 16), kNow.nanoseconds);

    const std::vector<char> data = Data(1, 256);
    message = Zeroed();
    // The response time of 2 seconds and 500 nanoseconds goes to offsets 4 and 8. The last
    // argument, zero here, fills the two words at 280 behind the data size.
    CArm2Request::Report(message, 8, data.data(), 256, TArmTime{2, 500}, ARM_GOOD, TArmTime{0, 0});
    EXPECT_EQ(Word(message, kPayload + 0), 8);
    EXPECT_EQ(Word(message, kPayload + 4), 2);
    EXPECT_EQ(Word(message, kPayload + 8), 500);
    EXPECT_EQ(Word(message, kPayload + 12), ARM_GOOD);
    EXPECT_EQ(Word(message, kPayload + 16), 0);
    EXPECT_EQ(std::memcmp(At(message, kPayload + 20), data.data(), 256), 0);
    EXPECT_EQ(Word(message, kPayload + 276), 256);
    EXPECT_TRUE(AllZero(message, kPayload + 280, kPayload + 288));

    message = Zeroed();
    CArm2Request::End(message, 5);
    EXPECT_EQ(Word(message, kPayload + 0), 5);
    // Nothing but the handle is written, as far as the end of the whole message.
    EXPECT_TRUE(AllZero(message, kPayload + 4, sizeof message));

    const std::vector<char> blob = Data(0, 4096);
    message = Zeroed();
    CArm2Request::Associate(message, 6, blob.data(), 4096);
    EXPECT_EQ(Word(message, kPayload + 0), 6);
    EXPECT_EQ(Word(message, kPayload + 4), 4096);
    EXPECT_EQ(std::memcmp(At(message, kPayload + 8), blob.data(), 4096), 0);
    message = Zeroed();
    // With 3 bytes the data ends at payload offset 8 + 3 = 11, and everything after it must stay
    // zero.
    CArm2Request::Associate(message, 6, blob.data(), 3);
    EXPECT_EQ(std::memcmp(At(message, kPayload + 8), blob.data(), 3), 0);
    EXPECT_TRUE(AllZero(message, kPayload + 11, sizeof message));
}

TEST(Arm2Request, CorrelatorCopyBackAndParentIgnore)
{
    TArmReplyMessage reply;
    std::memset(&reply, 0, sizeof reply);
    reply.correlator_flag = 1;
    for (size_t i = 0; i < 168; ++i) {
        // The values 0xA0 to 0xAF repeat every 16 bytes, unlike the caller's pattern, so a block
        // that was copied cannot be mistaken for one left alone.
        reply.data.bytes[i] = static_cast<unsigned char>(0xA0 + i % 16);
    }
    struct Case {
        const char* what;
        unsigned char flags;
        uint8_t replied;
        bool copied;
    } cases[] = {
        {"requested", 0x40, 1, true},
        {"requested, with a parent", 0xC0, 1, true},
        {"not requested", 0x80, 1, false},
        {"requested, none generated", 0x40, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> data = Data(1, 256);
        // Taken before the flags are set; the comparisons below therefore start at byte 5 or later
        // and check byte 4 separately.
        const std::vector<char> before = data;
        data[4] = static_cast<char>(c.flags);
        reply.correlator_flag = c.replied;
        CArm2Request::CopyBackCorrelator(data.data(), 256, reply);
        // A copy adds 0x20 to the flags, so 0x40 becomes 0x60 and 0xC0 becomes 0xE0. It takes both
        // the request bit 0x40 and a reply that carries a correlator.
        EXPECT_EQ(static_cast<unsigned char>(data[4]), c.copied ? (c.flags | 0x20) : c.flags);
        // The correlator takes 168 bytes from offset 88, which ends exactly at 256.
        EXPECT_EQ(std::memcmp(data.data() + 88, c.copied ? reinterpret_cast<const char*>(reply.data.bytes)
                                                          : before.data() + 88, 168), 0);
        // The 83 bytes from 5 to 87, between the flags and the correlator, belong to the caller
        // and must not change.
        EXPECT_EQ(std::memcmp(data.data() + 5, before.data() + 5, 83), 0);
    }
    CArm2Request::CopyBackCorrelator(nullptr, 256, reply);  // no data, nothing to write

    std::vector<char> data(256, 0);
    EXPECT_FALSE(CArm2Request::ParentSaysIgnore(nullptr, 256));
    // Byte 197 is byte 109 of the correlator that starts at 88. Its lowest bit says ignore, but it
    // counts only when 0x80 in the flags announces a parent.
    data[197] = 0x01;
    EXPECT_FALSE(CArm2Request::ParentSaysIgnore(data.data(), 256));  // no parent present
    data[4] = static_cast<char>(0x80);
    EXPECT_TRUE(CArm2Request::ParentSaysIgnore(data.data(), 256));
    EXPECT_FALSE(CArm2Request::ParentSaysIgnore(data.data(), 255));  // the correlator is not all there
    // A different bit in the same byte does not make the parent an ignoring one.
    data[197] = 0x02;
    EXPECT_FALSE(CArm2Request::ParentSaysIgnore(data.data(), 256));
}

namespace {

// Caller data that ends right before an unreadable, unwritable page.
class GuardedData {
public:
    GuardedData()
    {
        VPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // Maps two pages and closes the second, so that an access right after the first page
        // faults at once instead of passing unnoticed.
        VArea = ::mmap(nullptr, 2 * VPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (VArea != MAP_FAILED) {
            ::mprotect(static_cast<char*>(VArea) + VPage, VPage, PROT_NONE);
        }
    }
    ~GuardedData()
    {
        if (VArea != MAP_FAILED) {
            ::munmap(VArea, 2 * VPage);
        }
    }
    bool Ok() const { return VArea != MAP_FAILED; }
    // size bytes of format `format`, byte 4 `flags`, byte 5 `metrics`.
    char* Fill(size_t size, int32_t format, unsigned char flags, unsigned char metrics)
    {
        // Places the last byte of the data directly before the closed page; size may be at most
        // one page. With size 0 the pointer is the start of the closed page itself, so even a
        // single read faults. Each call reuses the same page and overwrites the data of the call
        // before.
        char* data = static_cast<char*>(VArea) + VPage - size;
        for (size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>(i * 7 + 1);
        }
        // With fewer than four bytes only the part of the format word that fits is written.
        std::memcpy(data, &format, std::min(size, sizeof format));
        // The flags and metrics bytes are set only where the data reaches that far, or the fill
        // itself would run into the closed page.
        if (size > 4) data[4] = static_cast<char>(flags);
        if (size > 5) data[5] = static_cast<char>(metrics);
        return data;
    }

private:
    size_t VPage = 0;
    void* VArea = MAP_FAILED;
};

}  // namespace

// Every call reads no byte past the size the caller gives (the page after
// it is unreadable) and writes no correlator into a buffer that cannot hold
// it; format-1 data too short for its flags travels as no data.
TEST(Arm2Request, CallerDataIsReadNoFurtherThanItsSize)
{
    GuardedData guarded;
    // Without the mapping Fill would compute its pointer from MAP_FAILED, so the test has to stop
    // here.
    ASSERT_TRUE(guarded.Ok());
    const struct Case {
        const char* what;
        int32_t format;
        unsigned char flags, metrics;
        int32_t size;
        // Format 1 needs at least 5 bytes for its flags. Metrics flagged by 0x80 in byte 5 need 88
        // bytes, so 87 send nothing and 88 send all; a correlator flagged by 0x40 or 0x80 in byte
        // 4 needs the full 256.
        size_t sent;  // bytes of the data that travel; 0: none, size field 0
    } cases[] = {
        {"no bytes", 1, 0, 0, 0, 0},
        {"part of the format word", 1, 0, 0, 3, 0},
        {"the format word alone", 1, 0, 0, 4, 0},
        {"format and flags", 1, 0, 0, 8, 8},
        {"metrics flagged, cut before the string", 1, 0, 0x82, 87, 0},
        {"metrics flagged, up to the correlator", 1, 0, 0x82, 88, 88},
        {"a correlator asked for, one byte short", 1, 0x40, 0, 255, 0},
        {"a parent correlator, one byte short", 1, 0x80, 0x80, 255, 0},
        {"a correlator asked for, whole", 1, 0x40, 0x80, 256, 256},
        {"format 2 of 12 bytes", 2, 0, 0, 12, 12},
        {"format 2, one byte short", 2, 0, 0, 1023, 1023},
        {"format 2, whole", 2, 0, 0, 1024, 1024},
        {"another format", 7, 0, 0, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size = static_cast<size_t>(c.size);
        char* data = guarded.Fill(size, c.format, c.flags, c.metrics);
        const bool format1 = c.format == 1;

        // Start and the reports take format 1 only; update formats 1 and 2.
        TArmMessage message = Zeroed();
        CArm2Request::Start(message, 9, data, c.size, TArm2Stamp{kNow, 0});
        // Format 2 counts as no data here, so its row of 12 bytes expects 0 from the start and the
        // report but 12 from the update.
        const size_t started = format1 ? c.sent : 0;
        // When nothing travels this compares zero bytes, and the two checks after it carry the
        // proof.
        EXPECT_EQ(std::memcmp(At(message, kPayload + 8), data, started), 0);
        EXPECT_TRUE(AllZero(message, kPayload + 8 + started, kPayload + 264));
        EXPECT_EQ(Word(message, kPayload + 264), started > 0 ? c.size : 0);

        message = Zeroed();
        CArm2Request::Report(message, 8, data, c.size, TArmTime{2, 500}, ARM_GOOD, TArmTime{0, 0});
        EXPECT_TRUE(AllZero(message, kPayload + 20 + started, kPayload + 276));
        EXPECT_EQ(Word(message, kPayload + 276), started > 0 ? c.size : 0);

        message = Zeroed();
        CArm2Request::Update(message, 77, 0, data, c.size, kNow);
        EXPECT_EQ(std::memcmp(At(message, kPayload + 8), data, c.sent), 0);
        EXPECT_TRUE(AllZero(message, kPayload + 8 + c.sent, kPayload + 1032));
        EXPECT_EQ(Word(message, kPayload + 1032), c.sent > 0 ? c.size : 0);

        // The stop takes any format, up to 256 bytes.
        message = Zeroed();
        CArm2Request::Stop(message, 4, ARM_GOOD, 0, data, c.size, TArm2Stamp{kNow, 0});
        // Format 1 data is dropped once its format word can be read but the rest is too short.
        // Below 4 bytes the format is unknown, so the 3-byte row is sent as it is, with 3 in the
        // size field.
        const bool stopSends = !(format1 && c.sent == 0 && c.size >= 4);
        // Format 2 of 1024 bytes sends its first 256, while the size field still says 1024.
        const size_t stopped = stopSends ? std::min<size_t>(size, 256) : 0;
        EXPECT_EQ(std::memcmp(At(message, kPayload + 12), data, stopped), 0);
        EXPECT_TRUE(AllZero(message, kPayload + 12 + stopped, kPayload + 268));
        EXPECT_EQ(Word(message, kPayload + 268), stopSends ? c.size : 0);

        // A generated correlator goes back only into a whole record.
        TArmReplyMessage reply;
        std::memset(&reply, 0xEE, sizeof reply);
        // The reply always offers a correlator, so only the caller's flags and size decide whether
        // it is written back. A write past a short buffer would hit the closed page.
        reply.correlator_flag = 1;
        CArm2Request::CopyBackCorrelator(data, c.size, reply);
        EXPECT_FALSE(CArm2Request::ParentSaysIgnore(data, c.size) && c.size < 256);
        // Only the row with a whole 256-byte record and the request bit gets here, and its flags
        // go from 0x40 to 0x60.
        if (c.size >= 256 && (c.flags & 0x40) != 0) {
            EXPECT_EQ(static_cast<unsigned char>(data[4]), c.flags | 0x20);
        } else if (c.size > 4) {
            // Where no correlator was written the flags must be as Fill left them; data of 4 bytes
            // or fewer has no flags byte to look at.
            EXPECT_EQ(static_cast<unsigned char>(data[4]), c.flags);
        }
    }
}

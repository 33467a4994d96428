// The ARM 2.0 client's readers of a caller's data, by the first byte: the
// start, update, stop, report and association requests filled from the
// caller's buffer and its size, and the checks arm_start makes on it (the
// ignore flag, the correlator request). The caller's buffer holds only
// what the call may read: its size, up to the fixed size of its format
// (256 bytes of format 1, 1,024 of any other); the size passed may be more
// or less, or negative. Any read past it is a fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "librespmeter/arm2/CArm2Request.h"
#include "librespmeter/core/CClientIPC.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmMessage.h"
#include "arm.h"

namespace {

constexpr size_t kFormat1Size = sizeof(arm_user_data1_t);
constexpr size_t kOtherFormatSize = sizeof(arm_user_data2_t);

// The caller's data: a buffer of exactly the bytes the call may read.
struct TCallerData {
    std::unique_ptr<char[]> bytes;
    int32_t size = 0;
    bool null = false;

    const char* Pointer() const { return null ? nullptr : bytes.get(); }
    char* Pointer() { return null ? nullptr : bytes.get(); }
};

TCallerData ReadCallerData(FuzzBytes& in) {
    TCallerData caller;
    const uint8_t shape = in.U8();
    caller.null = (shape & 0x80) != 0;
    // Signed 16 bits, and now and then far more than any buffer.
    const uint8_t high = in.U8();
    caller.size = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | in.U8()));
    if ((shape & 0x40) != 0) caller.size = static_cast<int32_t>(in.U32());
    const std::string content = in.Block();
    int32_t format = 0;
    if (content.size() >= sizeof format) std::memcpy(&format, content.data(), sizeof format);
    const size_t limit = format == 1 ? kFormat1Size : kOtherFormatSize;
    const size_t n = caller.size <= 0 ? 0 : std::min(static_cast<size_t>(caller.size), limit);
    caller.bytes.reset(new char[n]);
    std::memcpy(caller.bytes.get(), content.data(), std::min(n, content.size()));
    if (content.size() < n) std::memset(caller.bytes.get() + content.size(), 0, n - content.size());
    return caller;
}

TArmTime Time(FuzzBytes& in) {
    const int32_t seconds = static_cast<int32_t>(in.U32());
    return TArmTime{seconds, static_cast<int32_t>(in.U32())};
}

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A size field says what came: the caller's size, or nothing.
void CheckSize(int32_t field, const TCallerData& caller, const char* what) {
    if (field != 0 && field != caller.size) Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t call = in.U8();
    const int32_t handle = static_cast<int32_t>(in.U32());
    TCallerData caller = ReadCallerData(in);
    auto message = std::make_unique<TArmMessage>();
    std::memset(message.get(), 0, sizeof *message);
    TArmPayload& m = message->messages;
    switch (call % 6) {
    case 0: {
        const TArmTime wall = Time(in);
        CArm2Request::Start(*message, handle, caller.Pointer(), caller.size, TArm2Stamp{wall, 1});
        CheckSize(m.start.data_size, caller, "start: size field is not the caller's");
        break;
    }
    case 1: {
        const int32_t flags = static_cast<int32_t>(in.U32());
        CArm2Request::Update(*message, handle, flags, caller.Pointer(), caller.size, Time(in));
        CheckSize(m.update.data_size, caller, "update: size field is not the caller's");
        break;
    }
    case 2: {
        const int32_t status = static_cast<int32_t>(in.U32());
        const TArmTime wall = Time(in);
        CArm2Request::Stop(*message, handle, status, 0, caller.Pointer(), caller.size, TArm2Stamp{wall, 1});
        CheckSize(m.stop.data_size, caller, "stop: size field is not the caller's");
        break;
    }
    case 3: {
        const TArmTime response = Time(in);
        const int32_t status = static_cast<int32_t>(in.U32());
        CArm2Request::Report(*message, handle, caller.Pointer(), caller.size, response, status, Time(in));
        CheckSize(m.report.data_size, caller, "report: size field is not the caller's");
        break;
    }
    case 4: {
        // The length as arm_associateMetricData admits it: 1 to the record's room.
        const int32_t length = caller.size;
        if (caller.null || length <= 0 || length > static_cast<int32_t>(sizeof m.associate.data)) break;
        std::unique_ptr<char[]> bytes(new char[length]);
        in.Fill(bytes.get(), static_cast<size_t>(length));
        CArm2Request::Associate(*message, handle, bytes.get(), length);
        if (std::memcmp(m.associate.data, bytes.get(), static_cast<size_t>(length)) != 0)
            Fail("associate: data not carried");
        break;
    }
    default:
        // What arm_start asks of the data before its request.
        CArm2Request::Format(caller.Pointer(), caller.size);
        if (CArm2Request::ParentSaysIgnore(caller.Pointer(), caller.size))
            CClientIPC::CorrelatorRequested(caller.Pointer());
        break;
    }
    return 0;
}

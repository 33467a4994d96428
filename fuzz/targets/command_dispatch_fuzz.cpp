// A command record of any code, length and payload, read as the command
// server reads it and executed by its live handlers. A listener registers
// on the fuzz loopback socket and is removed after the run.
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/commands/CCLIEngDriver.h"
#include "util/classlib/Utility/CzelBuffer.h"
#include "fuzz/support/FuzzEngine.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/commands/TCLIMessage.h"

namespace {

// Codes close to the command range (99 + b), with the record's other codes
// reachable.
int32_t Code(uint8_t b, uint32_t raw) {
    if (b < 0xF0) return ZMR_STOP_ENGINE - 2 + (b % 34);
    return static_cast<int32_t>(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzEngineInput input;
    FuzzBytes in(data, size);
    auto record = std::make_unique<TCLIMessage>();
    std::memset(record.get(), 0, sizeof *record);
    const uint8_t pick = in.U8();
    record->command = Code(pick, in.U32());
    // Stopping the engine ends the run.
    if (record->command == ZMR_STOP_ENGINE || record->command == CLI_SHUTDOWNENGINE) return -1;
    const uint8_t lengthKind = in.U8();
    record->length = lengthKind == 0xFF ? in.U32() : static_cast<uint32_t>(in.Left());
    in.Fill(record->data, sizeof record->data);
    DispatchFuzzCommand(*record);
    DropFuzzListeners();
    return 0;
}

// A measured application for the ring cases, on the ARM 4.0 client library:
//   fault_ring_client <name> <start|held|stop|report|update|discard|correlator|keptcorrelator|burst>
// registers, says "ready", then at each line on stdin makes one call of its
// kind and says "did <rc> <handle started, or 0>": a start says 0 when
// measured (and leaves it open), held starts one at a line and stops it
// (status good) at the next, a stop or discard ends a transaction it
// started just before, an update updates the one transaction it keeps
// started, a report reports one of 3 ms, a correlator start asks its
// correlator, stops it when measured and says "did <rc> <handle> <its 168
// bytes in hex>" (a kept correlator start leaves it open, and the next
// line stops it); a burst starts 400 at one line (saying "did 0 <how many
// were measured>") and stops them all, one after another, at the next.
// Ends when stdin closes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arm4.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;

arm_tran_start_handle_t Start(arm_app_start_handle_t app, const arm_id_t& tran) {
    arm_tran_start_handle_t handle = kNotMeasured;
    arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr);
    return handle;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string kind = argv[2];
    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application(argv[1], nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "ring tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "ring group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    const arm_tran_start_handle_t kept = kind == "update" ? Start(appHandle, tran) : kNotMeasured;
    std::printf("ready %d\n", kind != "update" || kept != kNotMeasured ? 1 : 0);
    arm_tran_start_handle_t held = 0;
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        arm_error_t rc = -1;
        arm_tran_start_handle_t handle = 0;
        if (kind == "start") {
            handle = Start(appHandle, tran);
            rc = handle != kNotMeasured ? 0 : 1;
        } else if (kind == "held") {
            if (held != 0) {
                rc = arm_stop_transaction(held, ARM_STATUS_GOOD, 0, nullptr);
                held = 0;
            } else {
                handle = held = Start(appHandle, tran);
                rc = handle != kNotMeasured ? 0 : 1;
            }
        } else if (kind == "stop") {
            rc = arm_stop_transaction(Start(appHandle, tran), ARM_STATUS_GOOD, 0, nullptr);
        } else if (kind == "discard") {
            rc = arm_discard_transaction(Start(appHandle, tran), 0, nullptr);
        } else if (kind == "update") {
            rc = arm_update_transaction(kept, 0, nullptr);
        } else if (kind == "keptcorrelator" && held != 0) {
            rc = arm_stop_transaction(held, ARM_STATUS_GOOD, 0, nullptr);
            held = 0;
        } else if (kind == "correlator" || kind == "keptcorrelator") {
            arm_correlator_t current;
            std::memset(&current, 0xA5, sizeof current);
            handle = kNotMeasured;
            rc = arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, &current);
            if (rc == 0 && handle == kNotMeasured) rc = 1;
            if (rc == 0 && kind == "keptcorrelator") {
                held = handle;
            } else if (rc == 0) {
                arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
            }
            std::string hex;
            char digits[3];
            for (size_t i = 0; i < 168; ++i) {
                std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(current.opaque[i]));
                hex += digits;
            }
            // What lies past them is zero, as in a reply.
            bool clear = true;
            for (size_t i = 168; i < sizeof current.opaque; ++i) clear = clear && current.opaque[i] == 0;
            std::printf("did %d %lld %s%s\n", static_cast<int>(rc), static_cast<long long>(handle), hex.c_str(),
                        clear ? "" : " tail");
            continue;
        } else if (kind == "burst") {
            static std::vector<arm_tran_start_handle_t> open;
            rc = 0;
            if (open.empty()) {
                for (int i = 0; i < 400; ++i) {
                    const arm_tran_start_handle_t started = Start(appHandle, tran);
                    if (started != kNotMeasured) open.push_back(started);
                }
                handle = static_cast<arm_tran_start_handle_t>(open.size());
            } else {
                for (arm_tran_start_handle_t h : open) rc |= arm_stop_transaction(h, ARM_STATUS_GOOD, 0, nullptr);
                open.clear();
            }
        } else if (kind == "report") {
            rc = arm_report_transaction(appHandle, &tran, ARM_STATUS_GOOD, 3000000, -1, nullptr, nullptr, 0, nullptr);
        }
        std::printf("did %d %lld\n", static_cast<int>(rc), static_cast<long long>(handle));
    }
    if (kept != kNotMeasured) arm_stop_transaction(kept, ARM_STATUS_GOOD, 0, nullptr);
    return 0;
}

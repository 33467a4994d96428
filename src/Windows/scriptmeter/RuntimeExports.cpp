// The runtime's exports, each on the calling thread's own transaction
// stack, and the library's load and unload.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Windows/scriptmeter/wrapper/ArmWrapper.h"
#include "Windows/scriptmeter/DRAVO32.h"
#include "Windows/scriptmeter/runtime/FreeStoreCreationPolicy.h"
#include "Windows/scriptmeter/wrapper/RuntimeTrace.h"
#include "Windows/scriptmeter/runtime/ThreadStorage.h"

namespace {

using WrapperStorage = ThreadStorage<ArmWrapper, FreeStoreCreationPolicy>;

// One storage for the process, handing each thread its own ArmWrapper. It is null when
// processAttach failed and again after processDetach.
WrapperStorage* gStorage = nullptr;

ArmWrapper& ThisThread()
{
    if (gStorage == nullptr) {
        throw ThreadStorageException("Out of TLS Indexes!!");
    }
    return gStorage->get();
}

// Building a std::string from a null pointer is undefined, so null becomes an exception here,
// which Frame turns into -1.
std::string Text(const char* text)
{
    if (text == nullptr) {
        throw std::invalid_argument("null text");
    }
    return text;
}

// Any exception becomes -1 and one line on the runtime's trace.
template <typename Body>
int Frame(const char* name, Body body)
{
    // ThisThread() is called inside the try, so missing storage also ends as -1. The callers are C
    // code or scripts, which cannot handle a C++ exception.
    try {
        return body(ThisThread());
    } catch (...) {
        RuntimeTrace().error(std::string("[ERROR] ") + name + ",UNEXPECTED error");
        return -1;
    }
}

__attribute__((constructor)) void processAttach()
{
    RuntimeTrace();
    try {
        // A failure leaves gStorage null: the library still loads, and later exports fail in
        // ThisThread() instead.
        gStorage = new WrapperStorage();
    } catch (const ThreadStorageException& e) {
        std::printf("Encountered ThreadStorageException!!\nReason: %s\n", e.getMessage().c_str());
    } catch (...) {
        std::printf("Unanticipated Exception!!\n");
    }
}

__attribute__((destructor)) void processDetach()
{
    delete gStorage;
    // A call arriving after the unload then meets the null check and not deleted storage.
    gStorage = nullptr;
}

}  // namespace

extern "C" {

int arm_complete_trans_instance_rt(int response_time_ms)
{
    return Frame("arm_complete_trans_instance_rt", [&](ArmWrapper& w) {
        // Clears the status first, so that one left by an earlier call is not taken for this
        // call's result.
        w.setStatus(0);
        w.completeTransInstance(response_time_ms);
        return w.getStatus();
    });
}

// The export returns nothing, so a failure shows only on the trace and Frame's -1 is dropped.
void arm_copy_correlator_hex_rt(char** text)
{
    Frame("arm_copy_correlator_hex_rt", [&](ArmWrapper& w) {
        LogKit::Log& log = RuntimeTrace();
        log.trace("[ENTRY] arm_copy_correlator_hex_rt()");
        if (text == nullptr) {
            throw std::invalid_argument("null text pointer");
        }
        // Fetched before *text is touched, so an exception here leaves the caller's pointer as it
        // was.
        const std::string hex = w.copyCorrelatorHex();
        if (*text != nullptr) {
            log.trace("[TRACE] Copy correlator to pre-initialized string");
        } else {
            log.trace("[ERROR] Correlator parameter is not initialized. Memory will be allocated to save correlator.");
            *text = static_cast<char*>(std::malloc(hex.size() * 4 + 1));
            if (*text == nullptr) {
                throw std::bad_alloc();
            }
        }
        // The extra byte is the terminator; a buffer the caller supplies must have room for it as
        // well.
        std::memcpy(*text, hex.c_str(), hex.size() + 1);
        log.trace("[EXIT] arm_copy_correlator_hex_rt()");
        return 0;
    });
}

int arm_get_status_rt(void)
{
    return Frame("arm_get_status_rt", [](ArmWrapper& w) { return w.getStatus(); });
}

void arm_set_app_name_rt(const char* app_name)
{
    Frame("arm_set_app_name_rt", [&](ArmWrapper& w) {
        w.setApplicationName(Text(app_name));
        return 0;
    });
}

void arm_set_name_rt(const char* name)
{
    Frame("arm_set_name_rt", [&](ArmWrapper& w) {
        w.setCurrentName(Text(name));
        return 0;
    });
}

int arm_start_rt(void)
{
    return Frame("arm_start_rt", [](ArmWrapper& w) {
        w.start();
        return w.getStatus();
    });
}

// A failure is traced under arm_start_with_name_rt, since the work is done there. A null name
// still gives -1.
int arm_start_using_name_rt(const char* name)
{
    return arm_start_with_name_rt(name, "");
}

int arm_start_with_name_rt(const char* name, const char* description)
{
    return Frame("arm_start_with_name_rt", [&](ArmWrapper& w) {
        // Both texts are converted before start() runs, so a null one gives -1 without starting a
        // transaction.
        w.start(Text(name), Text(description));
        return w.getStatus();
    });
}

int arm_start_with_parent_rt(const char* parent_name, const char* name, const char* description)
{
    return Frame("arm_start_with_parent_rt", [&](ArmWrapper& w) {
        w.start(Text(parent_name), Text(name), Text(description));
        return w.getStatus();
    });
}

int arm_stop_all_with_status_rt(int status)
{
    return Frame("arm_stop_all_with_status_rt", [&](ArmWrapper& w) {
        w.stop_all(status);
        return w.getStatus();
    });
}

// Differs from arm_stop_rt only in the status passed on, 2 in place of 0.
int arm_stop_failed_rt(void)
{
    return arm_stop_with_status_rt(2);
}

int arm_stop_rt(void)
{
    return arm_stop_with_status_rt(0);
}

int arm_stop_with_name_rt(const char* name, int status)
{
    return Frame("arm_stop_with_name_rt", [&](ArmWrapper& w) {
        w.stop(Text(name), status);
        return w.getStatus();
    });
}

int arm_stop_with_status_rt(int status)
{
    return Frame("arm_stop_with_status_rt", [&](ArmWrapper& w) {
        // stop() without arguments takes no status, so it has to be set beforehand.
        w.setStatus(status);
        w.stop();
        return w.getStatus();
    });
}

}  // extern "C"

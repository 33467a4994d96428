/*
 * Holds a process-wide list of failures to inject and picks one when an API call asks for it.
 * Tests add entries, API functions use them up, and one mutex guards every access. Spent entries
 * stay in the list until it is cleared.
 */
#include <cstring>
#include <mutex>

#include "Windows/win32/Win32Testing.h"

namespace {

struct TFault {
    Win32Call call;
    DWORD error;
    std::string nameContains;
    unsigned skip;
    unsigned count;
};

std::mutex& FaultMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<TFault>& Faults()
{
    static std::vector<TFault>* faults = new std::vector<TFault>;
    return *faults;
}

}  // namespace

void Win32InjectFault(Win32Call call, DWORD error, const std::string& nameContains, unsigned skip, unsigned count)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    Faults().push_back({call, error, nameContains, skip, count});
}

void Win32ClearFaults()
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    Faults().clear();
}

bool Win32TakeFault(Win32Call call, const char* name)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    for (TFault& f : Faults()) {
        if (f.call != call || f.count == 0) {
            continue;
        }
        if (!f.nameContains.empty() && (name == nullptr || std::strstr(name, f.nameContains.c_str()) == nullptr)) {
            continue;
        }
        // With skip 2 and count 1, two matching calls pass and the third fails. The search goes on
        // past a skipped entry, so a later one can still fail the call.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        --f.count;
        SetLastError(f.error);
        return true;
    }
    return false;
}

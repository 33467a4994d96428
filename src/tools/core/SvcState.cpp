/*
 * Looks up one service by its display name and turns its state into a line of text and an exit
 * code. The arguments are checked first; then the manager is opened, asked for the whole list and
 * closed, and the list is searched in between. All access to the system goes through the
 * CServiceEnumerator passed in, and its errors are printed on out.
 */
#include "tools/core/SvcState.h"

#include "tools/core/ToolArguments.h"

namespace {

// The numbers are the Win32 service states, SERVICE_STOPPED (1) to SERVICE_PAUSED (7). A null
// result tells Scan to print the raw number instead.
const char* StateText(unsigned long state)
{
    switch (state) {
    case 1:
        return "The service is not running. \n";
    case 2:
        return "The service is starting. \n";
    case 3:
        return "The service is stopping. \n";
    case 4:
        return "The service is running. \n";
    case 5:
        return "The service continue is pending. \n";
    case 6:
        return "The service pause is pending. \n";
    case 7:
        return "The service is paused. \n";
    default:
        return nullptr;
    }
}

void PrintSystemMessage(CServiceEnumerator& manager, unsigned long error, std::FILE* out)
{
    std::fprintf(out, "Error: %s\n", manager.SystemMessage(error).c_str());
}

// The first exact match, case included, decides. A running service returns 4; a state of 8 prints
// "Unknown status: 0X8" and still returns 8.
int Scan(const std::vector<TServiceRecord>& services, const char* displayName, std::FILE* out)
{
    for (const TServiceRecord& s : services) {
        if (s.displayName == displayName) {
            const char* text = StateText(s.state);
            if (text != nullptr) {
                std::fputs(text, out);
            } else {
                std::fprintf(out, "Unknown status: 0X%lX\n", s.state);
            }
            return static_cast<int>(s.state);
        }
    }
    std::fputs("The service was not found\n", out);
    return -1;
}

}  // namespace

int RunSvcState(int argc, const char* const* argv, CServiceEnumerator& manager, std::FILE* out, std::FILE* err)
{
    static const char kUsage[] =
        "Usage  : svcstate <SERVICE_DISPLAY_NAME>\nExample: svcstate \"Kestrana Quelda Service\"\n";
    // Must come before ToolArgument, which reads argv[1] without checking it.
    if (argc < 2 || argv[1] == nullptr) {
        std::fputs(kUsage, err);
        return 2;
    }
    switch (ToolArgument(argc, argv)) {
    case TToolArgument::Help:
        std::fputs(kUsage, out);
        return 0;
    case TToolArgument::Wrong:
        std::fputs(kUsage, err);
        return 2;
    case TToolArgument::Plain:
        break;
    }
    unsigned long error = 0;
    if (!manager.Open(&error)) {
        // The calls that follow fail and say why.
        std::fprintf(out, "OpenSCManager failed (%lu)\n", error);
    }
    int code = 0;
    std::vector<TServiceRecord> services;
    switch (manager.Enumerate(services, &error)) {
    case TEnumResult::Listed:
        code = Scan(services, argv[1], out);
        break;
    case TEnumResult::None:
        break;
    case TEnumResult::Failed:
        PrintSystemMessage(manager, error, out);
        break;
    }
    // A failed close is only reported; the code found by the scan is kept.
    if (!manager.Close(&error)) {
        PrintSystemMessage(manager, error, out);
    }
    return code;
}

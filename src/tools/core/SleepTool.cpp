#include "tools/core/SleepTool.h"

#include <cstdlib>

#include "tools/core/ToolArguments.h"

namespace {

// A decimal integer and nothing after it; false for any other text. A
// negative or oversized number would become a wait of weeks or for ever: 0
// and the longest finite wait instead.
bool Milliseconds(const char* text, unsigned long* ms)
{
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') {
        return false;
    }
    // Out of range, strtoll gives its extremes: the same two bounds.
    constexpr long long kLongest = 0xFFFFFFFELL;
    *ms = value <= 0 ? 0 : static_cast<unsigned long>(value > kLongest ? kLongest : value);
    return true;
}

const char kUsage[] = "Usage  : sleeptool <MILLISECONDS>\n";
const char kExample[] = "Example: sleeptool 1000";

}  // namespace

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out, std::FILE* err)
{
    if (argc < 2 || argv[1] == nullptr) {
        std::fprintf(err, "%s%s\n", kUsage, kExample);
        return 2;
    }
    switch (ToolArgument(argc, argv)) {
    case TToolArgument::Help:
        std::fprintf(out, "%s%s\n", kUsage, kExample);
        return 0;
    case TToolArgument::Wrong:
        std::fprintf(err, "%s%s\n", kUsage, kExample);
        return 2;
    case TToolArgument::Plain:
        break;
    }
    unsigned long ms = 0;
    if (!Milliseconds(argv[1], &ms)) {
        std::fprintf(err, "sleeptool: %s is no number of milliseconds\n%s%s\n", argv[1], kUsage, kExample);
        return 2;
    }
    sleep(ms);
    return 0;
}

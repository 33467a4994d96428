#include "SleepTool.h"

#include <cerrno>
#include <cstdlib>

#include "ToolArguments.h"

namespace {

// Read as a decimal integer; text that is not a number is 0. A negative or
// oversized number would become a wait of weeks or for ever: 0 and the
// longest finite wait instead.
unsigned long Milliseconds(const char* text)
{
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value <= 0) {
        return 0;
    }
    constexpr long long kLongest = 0xFFFFFFFELL;
    return static_cast<unsigned long>(value > kLongest || errno == ERANGE ? kLongest : value);
}

const char kUsage[] = "Usage  : sleeptool <MILLISECONDS>\n";
const char kExample[] = "Example: sleeptool 1000";

}  // namespace

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out, std::FILE* err)
{
    if (argc < 2 || argv[1] == nullptr) {
        std::fputs(kUsage, out);
        std::fputs(kExample, out);
        return -1;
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
    sleep(Milliseconds(argv[1]));
    return 0;
}

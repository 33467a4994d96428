#include "SleepTool.h"

#include <cerrno>
#include <cstdlib>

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

}  // namespace

int RunSleepTool(int argc, const char* const* argv, const std::function<void(unsigned long)>& sleep,
                 std::FILE* out)
{
    if (argc < 2 || argv[1] == nullptr) {
        std::fputs("Usage  : sleeptool <MILLISECONDS>\n", out);
        std::fputs("Example: sleeptool 1000", out);
        return -1;
    }
    sleep(Milliseconds(argv[1]));
    return 0;
}

/*
 * Gives the log tests a unique directory under /tmp that lasts as long as its LogTestDir object,
 * plus helpers that read, write and take apart log files. Body depends on HasTimeStamp: a line
 * with a valid stamp loses its first 22 characters, while another comes back inside a marker, so
 * that a failed comparison shows the bad line.
 */
#include "tests/Core/ARM/util/log/LogTestDir.h"

#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

LogTestDir::LogTestDir()
{
    char tmpl[] = "/tmp/vaktlog-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    VPath = tmpl;
}

LogTestDir::~LogTestDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(VPath, ec);
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    // A file that does not exist gives an empty list, which tests use to see that nothing was
    // written.
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void WriteWhole(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool HasTimeStamp(const std::string& line)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Mmm dd hh:mm:ss:mmm   ": 'd' a digit, other characters literal.
    static const char shape[] = "    dd dd:dd:dd:ddd   ";
    if (line.size() < sizeof shape - 1) return false;
    bool month = false;
    for (const char* m : months) month = month || line.compare(0, 3, m) == 0;
    if (!month) return false;
    // Starts at the blank after the month, whose three letters were compared above.
    for (size_t i = 3; i < sizeof shape - 1; ++i) {
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

std::string Body(const std::string& line)
{
    const size_t stamp = strlen("Jan 01 00:00:00:000   ");
    return HasTimeStamp(line) ? line.substr(stamp) : "<no time stamp: " + line + ">";
}

#include "LogTestDir.h"

#include <stdlib.h>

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

// A private temporary directory per test case, and file helpers.
#ifndef LOGTESTDIR_H
#define LOGTESTDIR_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class LogTestDir {
public:
    LogTestDir();
    ~LogTestDir();
    LogTestDir(const LogTestDir&) = delete;
    LogTestDir& operator=(const LogTestDir&) = delete;

    const std::string& path() const { return VPath; }
    std::string file(const std::string& name) const { return VPath + "/" + name; }

private:
    std::string VPath;
};

// A log line's text after its time stamp ("Mmm dd hh:mm:ss:mmm") and the
// three blanks; "<no time stamp: ...>" when the line has none.
std::string Body(const std::string& line);
bool HasTimeStamp(const std::string& line);

std::string ReadWhole(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
void WriteWhole(const std::string& path, const std::string& content);

#endif

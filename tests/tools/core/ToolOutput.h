// Captures what a tool prints.
#ifndef TOOL_OUTPUT_H
#define TOOL_OUTPUT_H

#include <cstdio>
#include <string>

class CToolOutput {
public:
    CToolOutput() : VFile(std::tmpfile()) {}
    ~CToolOutput() { std::fclose(VFile); }
    CToolOutput(const CToolOutput&) = delete;
    CToolOutput& operator=(const CToolOutput&) = delete;

    std::FILE* File() const { return VFile; }
    std::string Text() const
    {
        std::fflush(VFile);
        std::rewind(VFile);
        std::string text;
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, VFile)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    std::FILE* VFile;
};

#endif

// Helpers for the toolkit tests: a private temporary directory, file
// fixtures and an open/close guard.
#ifndef PLXTESTENV_H
#define PLXTESTENV_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plxlog/src/plxlog.h"

// Supplies the toolkit tests with scope-bound resources and small file helpers. Tests write a
// properties file into the temporary directory, open the toolkit with its path, and read back what
// was logged; destructors then release objects, close the toolkit and delete the directory. The
// directory should therefore be declared before a session that uses files in it.
class PlxTempDir {
public:
    PlxTempDir() {
        char templ[] = "/tmp/plxcore-XXXXXX";
        char* dir = mkdtemp(templ);
        // A failed mkdtemp leaves the path empty, and the destructor then removes nothing.
        VPath = dir ? dir : "";
    }
    ~PlxTempDir() {
        if (!VPath.empty()) {
            std::string cmd = "rm -rf '" + VPath + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        }
    }
    PlxTempDir(const PlxTempDir&) = delete;
    PlxTempDir& operator=(const PlxTempDir&) = delete;

    const std::string& Path() const { return VPath; }
    std::string File(const std::string& name) const { return VPath + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const {
        std::string path = File(name);
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::string VPath;
};

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string PlxReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool PlxFileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> PlxLines(const std::string& text) {
    // A closing newline adds no empty entry: "a\nb\n" and "a\nb" both give two lines, and empty
    // text gives none.
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// Opens the toolkit with a properties file and closes it at scope end.
class PlxToolkitSession {
public:
    explicit PlxToolkitSession(const std::string& props) { VOpened = PLxOpenToolkit(props.c_str()); }
    PlxToolkitSession() { VOpened = PLxOpenToolkit(nullptr); }
    ~PlxToolkitSession() { PLxCloseToolkit(); }
    PlxToolkitSession(const PlxToolkitSession&) = delete;
    PlxToolkitSession& operator=(const PlxToolkitSession&) = delete;
    bool Opened() const { return VOpened != 0; }

private:
    PLxBool VOpened = 0;
};

// An object reference released at scope end.
class PlxRef {
public:
    explicit PlxRef(PLxObject* obj) : VObj(obj) {}
    ~PlxRef() { PLxReleaseObject(VObj); }
    PlxRef(const PlxRef&) = delete;
    PlxRef& operator=(const PlxRef&) = delete;
    PLxObject* get() const { return VObj; }
    explicit operator bool() const { return VObj != nullptr; }

private:
    PLxObject* VObj;
};

// Text of a toolkit string, freed.
inline std::string PlxTake(char* text) {
    // A null pointer becomes an empty string, and free accepts null.
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

#endif

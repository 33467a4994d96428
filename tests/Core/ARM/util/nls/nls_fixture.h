// Helpers for the national-language tests: a private temporary directory,
// environment variables restored after each case, and small table files.
#ifndef NLS_FIXTURE_H
#define NLS_FIXTURE_H

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/nls/vix.h"

namespace nls_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vixtest.XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = d;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// Saves the variables the library reads and restores them.
class EnvGuard {
public:
    EnvGuard() {
        for (const char* name : {"VIXDIR", "BINDIR", "VIX_CODESET", "NLSPATH", "LANG", "LC_ALL", "LC_MESSAGES",
                                 "LOCPATH", "LC_CTYPE"}) {
            const char* v = getenv(name);
            saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Every case starts uninitialised with a clean environment and its own
// directory as working directory.
class NlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vix_uninit();
        for (const char* name : {"VIXDIR", "BINDIR", "VIX_CODESET", "NLSPATH", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"})
            unsetenv(name);
        setenv("LANG", "C", 1);
        char buf[4096];
        old_cwd_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        vix_uninit();
        setlocale(LC_ALL, "C");
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }

    EnvGuard env_;
    TempDir dir_;
    std::string old_cwd_;
};

// A table file image of the smallest valid size with a name and type word.
inline std::string make_table(const char* name, uint16_t type, uint16_t mark = 0, size_t size = 1760) {
    std::string t(size, '\0');
    if (size >= 11) memcpy(&t[8], "ucv", 3);
    if (size >= 48) strncpy(&t[16], name, 15);
    if (size >= 52) {
        memcpy(&t[48], &type, 2);
        memcpy(&t[50], &mark, 2);
    }
    return t;
}


using units = std::vector<uint16_t>;

// Compiles a locale from the system's sources into dir/name, for use with
// LOCPATH=dir.  False when the sources or localedef are missing.
inline bool make_locale(const std::string& dir, const char* source, const char* charmap, const char* name) {
    std::string cmd = std::string("localedef -i ") + source + " -f " + charmap + " '" + dir + "/" + name +
                      "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());  // warnings give a non-zero status; the files decide
    return std::filesystem::exists(dir + "/" + name + "/LC_CTYPE");
}

}  // namespace nls_test

#endif

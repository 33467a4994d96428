// A private engine root per test: <tmp>/Zmr/.Dat/ for the registry files
// and <tmp>/wvd/ for the property file, and helpers around them.
#ifndef MODEL_TEST_DIR_H
#define MODEL_TEST_DIR_H

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "util/classlib/Utility/CUUID.h"

// The directory setting in CEUInfo is shared by the whole process. An instance must therefore
// outlive each object that looks up its files through CEUInfo, and two must not overlap, because
// the second redirects the first.
class ModelTestDir {
public:
    ModelTestDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/armmodel-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::mkdir((root_ + "/Zmr").c_str(), 0750);
        ::mkdir((root_ + "/Zmr/.Dat").c_str(), 0750);
        ::mkdir((root_ + "/wvd").c_str(), 0750);
        CEUInfo::SetQdfDir(root_.c_str());
    }
    ~ModelTestDir() {
        // The setting goes back to null while root_ still exists, since SetQdfDir was handed a
        // pointer into that string.
        CEUInfo::SetQdfDir(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        (void)!std::system(cmd.c_str());
    }
    std::string Dat(const char* name) const { return root_ + "/Zmr/.Dat/" + name; }
    std::string PropertyFile() const { return root_ + "/wvd/vakt_ep.cfg"; }
    const std::string& Root() const { return root_; }

    // A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
    // from an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    std::string root_;
};

// MD5 of a byte string, computed apart from the code under test.
inline std::string Md5(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // n comes back as 16 for MD5. The result is raw bytes that may contain NULs, not hex text.
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(d), n);
}

inline std::string Bytes(const CUUID& id) {
    return std::string(reinterpret_cast<const char*>(id.GetBytes()), CUUID::kSize);
}

#endif

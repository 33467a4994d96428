#include "CfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPathMax = 1024;
constexpr size_t kPiece = 255;
const char kTempName[] = "vakt_temp.cfg";

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsTitle(const std::string& piece, std::string* name) {
    std::string t = Trim(piece);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = Fold(Trim(t.substr(1, t.size() - 2)));
    return true;
}

bool IsProperty(const std::string& piece, std::string* key, std::string* value) {
    std::string t = Trim(piece);
    size_t eq = t.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    if (key) *key = Trim(t.substr(0, eq));
    if (value) *value = Trim(t.substr(eq + 1));
    return true;
}

// The file as lines of at most 255 characters, each longer physical line
// taken in pieces; `tail` marks a piece that ends its physical line.
struct Piece {
    std::string text;
    bool tail;
};

std::vector<Piece> Split(const std::string& content) {
    std::vector<Piece> out;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? content.size() : nl + 1;
        size_t at = 0;
        do {
            std::string part = line.substr(at, kPiece);
            at += kPiece;
            bool last = at > line.size();
            out.push_back({part, last});
        } while (at <= line.size());
    }
    return out;
}

std::string Join(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& p : pieces) {
        out += p.text;
        if (p.tail) out += '\n';
    }
    return out;
}

std::string UnixPath(const char* file) {
    std::string p(file);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

// Open and lock the file; when another process renamed a new file over the
// path meanwhile, reopen so no one edits a replaced file.
int OpenLock(const std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) return CFG_OPEN_FAILED;
        if (::lseek(fd, 0, SEEK_SET) < 0 || ::lockf(fd, F_LOCK, 0) != 0) {
            ::close(fd);
            return CFG_LOCK_FAILED;
        }
        struct stat a, b;
        if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return fd;
        ::close(fd);
    }
    return CFG_LOCK_FAILED;
}

void UnlockClose(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    ::lockf(fd, F_ULOCK, 0);
    ::close(fd);
}

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int Replace(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kTempName;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return CFG_EDIT_FAILED;
    bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return CFG_EDIT_FAILED;
    }
    return CFG_OK;
}

bool ValidPath(const char* file) { return file && *file && std::strlen(file) < kPathMax; }
bool ValidSection(const char* s) { return s && *s && std::strlen(s) <= 255; }
bool ValidKey(const char* k) { return k && *k && std::strlen(k) <= 253; }

// Index of the first piece after the section's title, or -1.
long FindSection(const std::vector<Piece>& pieces, const std::string& section) {
    std::string name;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (IsTitle(pieces[i].text, &name) && name == section) return static_cast<long>(i) + 1;
    return -1;
}

}  // namespace

int CFG_GetValue(const char* file, const char* section, const char* key, char* value, int size) {
    if (!ValidPath(file) || !ValidSection(section) || !ValidKey(key) || value == nullptr || size <= 0)
        return CFG_BAD_PARAMETER;
    std::memset(value, 0, static_cast<size_t>(size));
    std::string path = UnixPath(std::string(file).substr(0, 255).c_str());
    int fd = OpenLock(path);
    if (fd < 0) return fd;
    std::string content;
    bool read = ReadAll(fd, content);
    UnlockClose(fd);
    if (!read) return CFG_OPEN_FAILED;

    std::vector<Piece> pieces = Split(content);
    long at = FindSection(pieces, Fold(Trim(section)));
    if (at < 0) return CFG_SECTION_NOT_FOUND;
    const std::string wanted = Fold(Trim(key));
    for (size_t i = static_cast<size_t>(at); i < pieces.size(); ++i) {
        if (IsTitle(pieces[i].text, nullptr)) break;
        std::string k, v;
        if (!IsProperty(pieces[i].text, &k, &v)) continue;
        if (k.size() > 256 || v.size() > 256) return CFG_BUFFER_TOO_SMALL;
        if (Fold(k) != wanted) continue;
        if (v.size() + 1 > static_cast<size_t>(size)) return CFG_BUFFER_TOO_SMALL;
        std::string folded = Fold(v);
        std::memcpy(value, folded.c_str(), folded.size() + 1);
        return CFG_OK;
    }
    return CFG_KEY_NOT_FOUND;
}

int CFG_SetValue(const char* file, const char* section, const char* key, const char* value) {
    if (!ValidPath(file) || !ValidSection(section) || !ValidKey(key) || value == nullptr)
        return CFG_BAD_PARAMETER;
    const std::string k = Trim(key), v = Trim(value);
    if (std::strlen(value) > 253 || k.size() + v.size() + 1 > 255) return CFG_BAD_PARAMETER;
    std::string path = UnixPath(file);
    int fd = OpenLock(path);
    if (fd < 0) return fd;
    std::string content;
    if (!ReadAll(fd, content)) {
        UnlockClose(fd);
        return CFG_OPEN_FAILED;
    }

    std::vector<Piece> pieces = Split(content);
    const Piece line{k + "=" + v, true};
    long at = FindSection(pieces, Fold(Trim(section)));
    bool changed = true;
    if (at < 0) {
        pieces.push_back({"[" + std::string(section) + "]", true});
        pieces.push_back(line);
    } else {
        size_t i = static_cast<size_t>(at);
        const std::string wanted = Fold(k);
        for (; i < pieces.size(); ++i) {
            if (IsTitle(pieces[i].text, nullptr)) break;
            std::string ok, ov;
            if (IsProperty(pieces[i].text, &ok, &ov) && Fold(ok) == wanted) break;
        }
        std::string ok, ov;
        if (i < pieces.size() && !IsTitle(pieces[i].text, nullptr) &&
            IsProperty(pieces[i].text, &ok, &ov)) {
            if (Fold(ov) == Fold(v)) changed = false;
            else pieces[i] = line;
        } else {
            // Before the next title (or at the end); empty lines after the
            // insertion point are not kept, as the line editor always did.
            std::vector<Piece> rest;
            for (size_t j = i; j < pieces.size(); ++j)
                if (!(pieces[j].tail && pieces[j].text.empty() && (j == 0 || pieces[j - 1].tail)))
                    rest.push_back(pieces[j]);
            pieces.resize(i);
            pieces.push_back(line);
            pieces.insert(pieces.end(), rest.begin(), rest.end());
        }
    }
    // A last line without its newline gets one.
    if (!pieces.empty()) pieces.back().tail = true;
    int rc = changed ? Replace(path, Join(pieces)) : CFG_OK;
    UnlockClose(fd);
    return rc;
}

int CFG_GetSetValue(const char* file, const char* section, const char* key, char* value, int size) {
    if (value == nullptr || size <= 0) return CFG_BAD_PARAMETER;
    std::string fallback(value, strnlen(value, static_cast<size_t>(size)));
    int rc = CFG_GetValue(file, section, key, value, size);
    if (rc == CFG_SECTION_NOT_FOUND || rc == CFG_KEY_NOT_FOUND) {
        if (CFG_SetValue(file, section, key, fallback.c_str()) != CFG_OK) return CFG_EDIT_FAILED;
        std::memcpy(value, fallback.c_str(), fallback.size() + 1);
        return CFG_OK;
    }
    if (rc == CFG_OPEN_FAILED || rc == CFG_LOCK_FAILED) return CFG_EDIT_FAILED;
    return rc;
}

/*
 * Reads and edits an ini-style file of [section] titles and key=value lines. A reading call locks
 * the file, takes its whole content, unlocks it and searches the copy; an editing call keeps the
 * lock while the lines are changed in memory and a complete new file is renamed over the old one.
 * Names are compared with ASCII case folded and blanks trimmed, and the first match wins. The
 * locks work between processes only, so a caller with several threads must keep them apart itself.
 */
#include "engine/settings/CfgFile.h"

#include "util/misc/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPathMax = 1024;
// A title or property is recognised only within one piece, so the length checks below make sure
// that what is written fits in 255 characters.
constexpr size_t kPiece = 255;
// One fixed name for each folder, so writers of different files in the same folder share it and
// must lock it as well.
const char kTempName[] = "vakt_temp.cfg";

// Line ends are cut only at the back, which also drops the "\r" that Split leaves on lines ending
// in "\r\n".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Changes ASCII letters only, whatever the locale, so the bytes of multibyte UTF-8 characters stay
// intact.
std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "[ Foo ]" gives the name "foo". Callers test for a title first, so "[a=b]" counts as a title and
// not as a property.
bool IsTitle(const std::string& piece, std::string* name) {
    std::string t = Trim(piece);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = Fold(Trim(t.substr(1, t.size() - 2)));
    return true;
}

// Splits at the first "=": "a=b=c" has the value "b=c", "a=" has an empty value, and "=b" is no
// property.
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
            // A line of 300 characters gives pieces of 255 and 45, the second with tail set. One
            // of exactly 255 gives a full piece and then an empty one that carries the tail; an
            // empty line gives a single empty piece.
            bool last = at > line.size();
            out.push_back({part, last});
        } while (at <= line.size());
    }
    return out;
}

// Undoes Split, except that a last line without a line break gains one.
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
int OpenLock(const std::string& path, int extraFlags = 0) {
    // The lock belongs to the file that was opened, not to the path. If a rename put another file
    // there during the wait, device or inode differ and the new file is tried, up to 16 times.
    // Callers tell an error code from a descriptor by its sign, so both codes returned here have
    // to be negative.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Even a plain read creates a missing file, empty. Write access is needed because lockf
        // refuses a descriptor opened only for reading.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extraFlags, 0640);
        if (fd < 0) return CFG_OPEN_FAILED;
        // lockf counts from the current offset, and length 0 reaches past any later end, so from
        // offset 0 the whole file is covered.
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

// Reading and writing move the offset, so it goes back to 0 for the unlock to cover the same range
// as the lock.
void UnlockClose(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    ::lockf(fd, F_ULOCK, 0);
    ::close(fd);
}

// A read interrupted by a signal is repeated. On any other error out may hold part of the file and
// must not be used.
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Keeps the closing slash; a bare file name gives an empty text, which puts the temporary file in
// the working folder.
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The new content goes to the locked temporary file beside the file, is
// flushed and renamed over it: a crash leaves the old or the new file.
int Replace(const std::string& path, const std::string& content) {
    // Same folder, because rename cannot move a file to another file system.
    const std::string dir = DirOf(path);
    const std::string temp = dir + kTempName;
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so the content is
    // not written to the link's target.
    int fd = OpenLock(temp, O_NOFOLLOW);
    if (fd < 0) return CFG_EDIT_FAILED;
    // The order matters: leftovers of an earlier run are cut off, and the data is flushed before
    // the rename so the path does not lead to unwritten content after a crash. The first failing
    // step stops the rest.
    bool ok = ::ftruncate(fd, 0) == 0 && vaktfile::WriteAll(fd, content) && ::fsync(fd) == 0 &&
              ::rename(temp.c_str(), path.c_str()) == 0;
    // Done while the lock is still held, so it cannot remove a temporary file that another process
    // is filling.
    if (!ok) ::unlink(temp.c_str());
    UnlockClose(fd);
    if (ok) vaktfile::SyncFolderOf(path);
    return ok ? CFG_OK : CFG_EDIT_FAILED;
}

// A line break inside a text would write a line of its own.
bool OneLine(const char* s) { return std::strpbrk(s, "\r\n") == nullptr; }
bool ValidPath(const char* file) { return file && *file && std::strlen(file) < kPathMax; }
// "[" + section + "]" must fit one line of 255 characters to be read back.
bool ValidSection(const char* s) { return s && *s && std::strlen(s) <= 253 && OneLine(s); }
// With 253 characters, "=" and one character of value still fit in a piece of 255.
bool ValidKey(const char* k) { return k && *k && std::strlen(k) <= 253 && OneLine(k); }

// Index of the first piece after the section's title, or -1.
long FindSection(const std::vector<Piece>& pieces, const std::string& section) {
    // The section passed in must already be trimmed and folded, as IsTitle returns names in that
    // form. A second section of the same name is not reached. The result equals pieces.size() when
    // the title is the last piece.
    std::string name;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (IsTitle(pieces[i].text, &name) && name == section) return static_cast<long>(i) + 1;
    return -1;
}

// Opens, locks and reads the whole file.
int LockedRead(const char* file, std::string& content) {
    int fd = OpenLock(UnixPath(file));
    if (fd < 0) return fd;
    bool read = ReadAll(fd, content);
    UnlockClose(fd);
    return read ? CFG_OK : CFG_OPEN_FAILED;
}

// Under the file's lock: edit the pieces; a change is written back whole.
int Edit(const char* file, const std::function<int(std::vector<Piece>&, bool&)>& edit) {
    // One lock spans reading, changing and renaming, so an edit by another process cannot fall in
    // between and be lost.
    const std::string path = UnixPath(file);
    int fd = OpenLock(path);
    if (fd < 0) return fd;
    std::string content;
    if (!ReadAll(fd, content)) {
        UnlockClose(fd);
        return CFG_OPEN_FAILED;
    }
    std::vector<Piece> pieces = Split(content);
    bool changed = false;
    int rc = edit(pieces, changed);
    // The lock is still on the replaced file here; processes waiting for it get it after the
    // rename, notice the different inode in OpenLock and open the new file.
    if (rc == CFG_OK && changed) rc = Replace(path, Join(pieces));
    UnlockClose(fd);
    return rc;
}

int CopyValue(const std::string& text, char* value, int size) {
    // The size includes the end mark, so 255 characters fit a buffer of 256. A longer text is
    // refused whole, not cut.
    if (text.size() + 1 > static_cast<size_t>(size)) return CFG_BUFFER_TOO_SMALL;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return CFG_OK;
}

// strtol as the library converts: blanks and a sign, then digits.
long ToLong(const char* text) { return std::strtol(text, nullptr, 10); }

// Leaves *out untouched when the text is neither word.
bool TrimmedBool(const char* text, int* out) {
    const std::string t = Fold(Trim(text));
    if (t == "true") *out = 1;
    else if (t == "false") *out = 0;
    else return false;
    return true;
}

}  // namespace

bool IsUTF8Text(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned c = static_cast<unsigned char>(text[i]);
        int extra;
        unsigned min;
        if (c < 0x80) { ++i; continue; }
        // Each branch keeps the payload bits of the lead byte and notes the smallest code point
        // that needs this length. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is above 0x80 and
        // passes.
        if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; c &= 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; c &= 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; c &= 0x07; }
        else return false;
        if (i + static_cast<size_t>(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (C0 80 would give 0, below 0x80), values above the Unicode range
        // and surrogates.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

int CFG_GetValue(const char* file, const char* section, const char* key, char* value, int size) {
    if (!ValidPath(file) || !ValidSection(section) || !ValidKey(key) || value == nullptr || size <= 0)
        return CFG_BAD_PARAMETER;
    // From here on, a failure leaves value as an empty text; after a bad parameter it is
    // untouched.
    std::memset(value, 0, static_cast<size_t>(size));
    std::string content;
    int rc = LockedRead(file, content);
    if (rc != CFG_OK) return rc;

    std::vector<Piece> pieces = Split(content);
    long at = FindSection(pieces, Fold(Trim(section)));
    if (at < 0) return CFG_SECTION_NOT_FOUND;
    const std::string wanted = Fold(Trim(key));
    for (size_t i = static_cast<size_t>(at); i < pieces.size(); ++i) {
        if (IsTitle(pieces[i].text, nullptr)) break;
        std::string k, v;
        if (!IsProperty(pieces[i].text, &k, &v)) continue;
        if (Fold(k) != wanted) continue;
        // The value is returned in lower case, so a stored "TRUE" reads as "true".
        return CopyValue(Fold(v), value, size);
    }
    return CFG_KEY_NOT_FOUND;
}

int CFG_GetLongValue(const char* file, const char* section, const char* key, long* value) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    char text[256];
    int rc = CFG_GetValue(file, section, key, text, sizeof text);
    if (rc != CFG_OK) return rc;
    const long n = ToLong(text);
    // strtol returns these limits on overflow, so a stored number equal to a limit is refused
    // along with those beyond it. Text without digits reads as 0 here.
    if (n == LONG_MAX || n == LONG_MIN) return CFG_NUMBER_AT_LIMIT;
    *value = n;
    return CFG_OK;
}

int CFG_GetBoolValue(const char* file, const char* section, const char* key, int* value) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    char text[256];
    int rc = CFG_GetValue(file, section, key, text, sizeof text);
    if (rc != CFG_OK) return rc;
    return TrimmedBool(text, value) ? CFG_OK : CFG_NOT_A_BOOLEAN;
}

namespace {

// Puts key=value into the section (added at the end when there is none);
// with onlyMissing a key that is there stays as it stands. changed is set
// when the pieces changed.
void PutValue(std::vector<Piece>& pieces, const char* section, const std::string& k, const std::string& v,
              bool onlyMissing, bool& changed) {
    const std::string title = Fold(Trim(section));
    const Piece line{k + "=" + v, true};
    long at = FindSection(pieces, title);
    // The new title keeps the caller's spelling; only comparisons fold it.
    if (at < 0) {
        if (!pieces.empty()) pieces.back().tail = true;
        pieces.push_back({"[" + std::string(section) + "]", true});
        pieces.push_back(line);
        changed = true;
        return;
    }
    size_t i = static_cast<size_t>(at);
    const std::string wanted = Fold(k);
    std::string ok, ov;
    for (; i < pieces.size(); ++i) {
        if (IsTitle(pieces[i].text, nullptr)) break;
        if (IsProperty(pieces[i].text, &ok, &ov) && Fold(ok) == wanted) {
            // Nothing to write when only the case differs. changed is left alone, not cleared,
            // because an earlier setting of the same batch may have set it.
            if (onlyMissing || Fold(ov) == Fold(v)) return;
            pieces[i] = line;
            changed = true;
            return;
        }
    }
    // Before the next title (or at the end); empty lines after the
    // insertion point are not kept, as the line editor always did.
    std::vector<Piece> rest;
    // An empty piece after one without a tail is the end of a line of exactly 255 characters. It
    // is kept, since dropping it would join that line to the next. Blank lines before the
    // insertion point stay: adding y=2 to "[a]", "x=1", "", "[b]" puts it between the blank line
    // and "[b]".
    for (size_t j = i; j < pieces.size(); ++j)
        if (!(pieces[j].tail && pieces[j].text.empty() && (j == 0 || pieces[j - 1].tail)))
            rest.push_back(pieces[j]);
    pieces.resize(i);
    // The title that ended the search may itself be a later piece of a long line; ending the piece
    // before it gives the new property a line of its own.
    if (!pieces.empty()) pieces.back().tail = true;
    pieces.push_back(line);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    if (!pieces.empty()) pieces.back().tail = true;
    changed = true;
}

bool ValidSetting(const char* section, const char* key, const char* value) {
    if (!ValidSection(section) || !ValidKey(key) || value == nullptr || !OneLine(value)) return false;
    const std::string k = Trim(key), v = Trim(value);
    // The joined "key=value" must fit one piece: a key of 10 characters leaves 244 for the value.
    return std::strlen(value) <= 253 && k.size() + v.size() + 1 <= 255;
}

}  // namespace

int CFG_SetValue(const char* file, const char* section, const char* key, const char* value) {
    if (!ValidPath(file) || !ValidSetting(section, key, value)) return CFG_BAD_PARAMETER;
    const std::string k = Trim(key), v = Trim(value);
    return Edit(file, [&](std::vector<Piece>& pieces, bool& changed) {
        changed = false;
        PutValue(pieces, section, k, v, false, changed);
        return static_cast<int>(CFG_OK);
    });
}

int CFG_SetMissingValues(const char* file, const std::vector<CFG_Setting>& settings) {
    if (!ValidPath(file)) return CFG_BAD_PARAMETER;
    // All settings are checked before the file is opened, so one bad entry leaves it unchanged.
    for (const CFG_Setting& e : settings)
        if (!ValidSetting(e.section.c_str(), e.key.c_str(), e.value.c_str())) return CFG_BAD_PARAMETER;
    return Edit(file, [&](std::vector<Piece>& pieces, bool& changed) {
        changed = false;
        // Each setting sees the pieces added by those before it; of two entries for the same key,
        // the first is kept.
        for (const CFG_Setting& e : settings) PutValue(pieces, e.section.c_str(), Trim(e.key), Trim(e.value), true, changed);
        return static_cast<int>(CFG_OK);
    });
}

int CFG_SetLongValue(const char* file, const char* section, const char* key, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return CFG_SetValue(file, section, key, text);
}

int CFG_SetBoolValue(const char* file, const char* section, const char* key, int value) {
    if (value != 0 && value != 1) return CFG_NOT_A_BOOLEAN;
    return CFG_SetValue(file, section, key, value ? "true" : "false");
}

int CFG_GetSetValue(const char* file, const char* section, const char* key, char* value, int size) {
    if (value == nullptr || size <= 0) return CFG_BAD_PARAMETER;
    // Saved first, because CFG_GetValue clears the buffer that brings in the default.
    const std::string fallback(value, strnlen(value, static_cast<size_t>(size)));
    int rc = CFG_GetValue(file, section, key, value, size);
    if (rc == CFG_SECTION_NOT_FOUND || rc == CFG_KEY_NOT_FOUND) {
        if (CFG_SetValue(file, section, key, fallback.c_str()) != CFG_OK) return CFG_EDIT_FAILED;
        // The default comes back as the caller wrote it, for instance "True"; a later read from
        // the file gives "true".
        return CopyValue(fallback, value, size);
    }
    // Failures to open or lock are reported as a failed edit; other codes pass through.
    if (rc == CFG_OPEN_FAILED || rc == CFG_LOCK_FAILED) return CFG_EDIT_FAILED;
    return rc;
}

int CFG_GetSetLongValue(const char* file, const char* section, const char* key, long* value) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    char text[20];
    std::snprintf(text, sizeof text, "%ld", *value);
    int rc = CFG_GetSetValue(file, section, key, text, sizeof text);
    if (rc != CFG_OK) return rc;
    // Compared as text because strtol also returns 0 when there are no digits: "0" is accepted
    // here, while "abc" ends in CFG_NOT_A_NUMBER below.
    if (std::strcmp(text, "0") == 0) {
        *value = 0;
        return CFG_OK;
    }
    const long n = ToLong(text);
    if (n == 0) return CFG_NOT_A_NUMBER;
    if (n == LONG_MAX || n == LONG_MIN) return CFG_NUMBER_AT_LIMIT;
    *value = n;
    return CFG_OK;
}

int CFG_GetSetBoolValue(const char* file, const char* section, const char* key, int* value) {
    // The incoming *value is the default to store, so it has to be 0 or 1 already.
    if (value == nullptr || (*value != 0 && *value != 1)) return CFG_NOT_A_BOOLEAN;
    char text[10];
    std::strcpy(text, *value ? "true" : "false");
    int rc = CFG_GetSetValue(file, section, key, text, sizeof text);
    if (rc != CFG_OK) return rc;
    return TrimmedBool(text, value) ? CFG_OK : CFG_NOT_A_BOOLEAN;
}

int CFG_DeleteValue(const char* file, const char* section, const char* key) {
    if (!ValidPath(file) || !ValidSection(section) || !ValidKey(key)) return CFG_BAD_PARAMETER;
    const std::string title = Fold(Trim(section));
    const std::string wanted = Fold(Trim(key));
    return Edit(file, [&](std::vector<Piece>& pieces, bool& changed) {
        long at = FindSection(pieces, title);
        if (at < 0) return static_cast<int>(CFG_SECTION_NOT_FOUND);
        // Removes the first match only; a second line with the same key in the section would be
        // found by the next read. The title stays even when its last property goes.
        for (size_t i = static_cast<size_t>(at); i < pieces.size(); ++i) {
            if (IsTitle(pieces[i].text, nullptr)) break;
            std::string k, v;
            if (!IsProperty(pieces[i].text, &k, &v) || Fold(k) != wanted) continue;
            // A piece that ended a longer physical line passes its end on.
            if (pieces[i].tail && i > 0 && !pieces[i - 1].tail) pieces[i - 1].tail = true;
            pieces.erase(pieces.begin() + static_cast<long>(i));
            changed = true;
            return static_cast<int>(CFG_OK);
        }
        return static_cast<int>(CFG_KEY_NOT_FOUND);
    });
}

int CFG_LoadSection(const char* file, const char* section, CFG_Section* out) {
    if (!ValidPath(file) || !ValidSection(section) || out == nullptr) return CFG_BAD_PARAMETER;
    out->count = 0;
    std::string content;
    int rc = LockedRead(file, content);
    if (rc != CFG_OK) return rc;
    std::vector<Piece> pieces = Split(content);
    long at = FindSection(pieces, Fold(Trim(section)));
    if (at < 0) return CFG_SECTION_NOT_FOUND;
    for (size_t i = static_cast<size_t>(at); i < pieces.size(); ++i) {
        if (IsTitle(pieces[i].text, nullptr)) break;
        std::string k, v;
        if (!IsProperty(pieces[i].text, &k, &v)) continue;
        // Reached only when a further property turns up, so a section of exactly
        // CFG_MAX_PROPERTIES loads without error.
        if (out->count >= CFG_MAX_PROPERTIES) return CFG_BUFFER_TOO_SMALL;
        CFG_Property& p = out->properties[out->count];
        if (CopyValue(Fold(k), p.key, sizeof p.key) != CFG_OK ||
            CopyValue(Fold(v), p.value, sizeof p.value) != CFG_OK)
            return CFG_BUFFER_TOO_SMALL;
        // Counted only once both texts are copied, so after an error the first count entries are
        // still complete. Repeated keys are all kept, in file order.
        ++out->count;
    }
    return CFG_OK;
}

int CFG_CheckFile(const char* file, CFG_FileCheck* out) {
    if (!ValidPath(file) || out == nullptr) return CFG_BAD_PARAMETER;
    *out = CFG_FileCheck{};
    std::string content;
    int rc = LockedRead(file, content);
    if (rc != CFG_OK) return rc;
    out->bytes = static_cast<long>(content.size());
    // A zero byte is valid UTF-8 to IsUTF8Text, so it is looked for separately.
    out->utf8 = IsUTF8Text(content) && content.find('\0') == std::string::npos;
    // Counts pieces, not physical lines: a property line of 300 characters counts as one property
    // and, if its last 45 characters hold no "=", one other line. Blank lines count as nothing.
    for (const Piece& p : Split(content)) {
        if (IsTitle(p.text, nullptr)) ++out->titles;
        else if (IsProperty(p.text, nullptr, nullptr)) ++out->properties;
        else if (!Trim(p.text).empty()) ++out->others;
    }
    return CFG_OK;
}

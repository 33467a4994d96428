// Code-set objects, canonical names, aliases and the library's one-time
// initialisation.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <langinfo.h>
#endif
#include <locale.h>
#include <mutex>
#include <string>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/nls/vix_internal.h"

namespace {

// These two objects are static and have no table; vix_cs_free recognises them and leaves them
// alone.
vix_cs_t utf8_uc_ch_t = {nullptr, VIX_CS_UTF8, 0, 0, 0, 0};
vix_cs_t os_uc_ch_t = {nullptr, VIX_CS_OS, 0, 0, 0, 0};

std::atomic<bool> vix_initialized{false};
// Neither pointer becomes null: resets go to the OS object, and vix_set_def_cs turns null into it.
std::atomic<vix_cs_t*> def_cs{&os_uc_ch_t};
std::atomic<vix_cs_t*> os_loc_cs_ptr{&os_uc_ch_t};
std::recursive_mutex init_mutex;

// setenv copies, so nothing the environment points at is ever freed here.
bool nls_path_set = false;
// The two flags record which variables were set through this library, so vix_uninit removes only
// those.
bool vixdir_set = false;

constexpr int kNameMax = 128;  // 127 characters and a terminator

// Tests plain ASCII ranges instead of calling isalnum, whose answer depends on the locale that
// platform_cs_name switches.
bool ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

unsigned char ascii_upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// out must have kNameMax bytes; longer names are cut to 127 characters.
void upper_copy(const char* in, char* out) {
    size_t i = 0;
    for (; in[i] != '\0' && i < kNameMax - 1; ++i)
        out[i] = static_cast<char>(ascii_upper(static_cast<unsigned char>(in[i])));
    out[i] = '\0';
}

void platform_cs_name(char* out) {
    // nl_langinfo answers for the current locale, which is "C" until the environment's locale is
    // adopted. The change applies to the whole process.
    setlocale(LC_ALL, "");
    const char* cs = nl_langinfo(CODESET);
    if (cs == nullptr || *cs == '\0') cs = "ISO88591";
    upper_copy(cs, out);
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Tries the codeset directory, then the library directory, then the current directory, and returns
// the first file that opens.
FILE* open_aliases() {
    const char* dir = vix_get_dir();
    size_t len = strlen(dir);
    std::string path;
    // 17 is the length of "/codeset/aliases" plus its terminator. A directory of 237 characters
    // still passes; at 238 only the shorter path below is tried.
    if (len > 0 && len + 17 < 255) {
        path = std::string(dir) + "/codeset/aliases";
        if (FILE* f = fopen(path.c_str(), "r")) return f;
    }
    if (len > 0 && len + 9 < 255) {
        path = std::string(dir) + "/aliases";
        if (FILE* f = fopen(path.c_str(), "r")) return f;
    }
    return fopen("aliases", "r");
}

}  // namespace

extern "C" {

const char vix_version[] = "VIX Version 1.7.2";
vix_cs_t* const utf8_cs = &utf8_uc_ch_t;
vix_cs_t* const os_cs = &os_uc_ch_t;

// Replaces name in place if the alias file has an entry for it. The result is 1 only when no file
// could be opened; a name without an entry is left unchanged and also gives 0.
int get_alias_name(char* name, int size) {
    FILE* f = open_aliases();
    if (f == nullptr) return 1;
    char line[kNameMax];
    // A line longer than 127 characters arrives in several pieces, and each piece is parsed as a
    // line of its own.
    while (fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#') continue;
        char* p = line;
        while (*p != '\0' && is_space(static_cast<unsigned char>(*p))) ++p;
        char* key = p;
        while (*p != '\0' && !is_space(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') continue;  // no value on this piece
        *p++ = '\0';
        if (strcmp(key, name) != 0) continue;
        while (*p != '\0' && is_space(static_cast<unsigned char>(*p))) ++p;
        char* value = p;
        while (*p != '\0' && !is_space(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') continue;  // the value must be followed by white space
        *p = '\0';
        if (size > 0) {
            size_t n = strlen(value);
            if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
            memmove(name, value, n);
            name[n] = '\0';
        }
        // The first match wins and its value is not looked up again, so aliases do not chain.
        break;
    }
    fclose(f);
    return 0;
}

int get_table_name(const char* name, char* out, int size) {
    if (size <= 0 || out == nullptr) return 1;
    char work[kNameMax];
    upper_copy(name != nullptr ? name : "", work);
    // These three names stand for whatever code set the platform's locale reports.
    if (strcmp(work, "DOS") == 0 || strcmp(work, "WIN") == 0 || strcmp(work, "OS") == 0)
        platform_cs_name(work);
    const char* src = work;
    if (strncmp(src, "NORVALE", 7) == 0) src += 7;
    int o = 0;
    // Only letters and digits survive, so "iso-8859-1" ends up as "ISO88591".
    for (; *src != '\0' && o < size - 1; ++src)
        if (ascii_alnum(static_cast<unsigned char>(*src))) out[o++] = *src;
    out[o] = '\0';
    // The lookup sees the stripped upper-case name and compares exactly, so keys in the alias file
    // must be written in that form.
    get_alias_name(out, size);
    return 0;
}

vix_cs_t* cs_new(const char* name) {
    if (name == nullptr) return nullptr;
    auto* cs = static_cast<vix_cs_t*>(calloc(1, sizeof(vix_cs_t)));
    if (cs == nullptr) return nullptr;
    // UTF-8 is converted without a table, so no lookup is made and table stays null.
    if (strcmp(name, "UTF8") == 0) {
        cs->type = VIX_CS_UTF8;
        return cs;
    }
    uint32_t size = 0;
    unsigned char* table = cs_find_table(name, &size);
    if (table == nullptr) {
        free(cs);
        return nullptr;
    }
    uint16_t type = 0;
    uint16_t mark = 0;
    // memcpy reads the header fields without needing the image to be aligned. A mark of 0x1100
    // overrides the stored type below.
    memcpy(&type, table + 48, 2);
    memcpy(&mark, table + 50, 2);
    // The name field is read as a C string: bound it inside the header so a
    // damaged table cannot run it past the image.
    table[47] = 0;
    // The object now owns the image, and vix_cs_free releases it with free.
    cs->table = table;
    cs->table_size = size;
    cs->type = (mark == 0x1100) ? static_cast<uint16_t>(VIX_CS_EBCDIC_SBCS) : type;
    return cs;
}

vix_cs_t* vix_cs_new(const char* name) {
    if (name == nullptr) return nullptr;
    // A name with a path separator is used as it stands, since canonicalising would strip the
    // separators and change the case.
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return cs_new(name);
    char canonical[kNameMax];
    get_table_name(name, canonical, sizeof canonical);
    return cs_new(canonical);
}

int vix_cs_free(vix_cs_t* cs) {
    if (cs == nullptr || cs == utf8_cs || cs == os_cs) return 0;
    vix_cs_t* expected = cs;
    def_cs.compare_exchange_strong(expected, os_cs);
    // A failed exchange stores the current pointer in expected, so it has to be set again. Both
    // exchanges keep the shared pointers from referring to the freed object.
    expected = cs;
    os_loc_cs_ptr.compare_exchange_strong(expected, os_cs);
    free(cs->table);
    free(cs);
    return 0;
}

// The pointer is borrowed and stays valid only as long as the object; objects without a table give
// null and size 0.
unsigned char* vix_cs_table(vix_cs_t* cs, uint32_t* size) {
    cs = vix::resolve(cs);
    if (size != nullptr) *size = cs->table != nullptr ? cs->table_size : 0;
    return cs->table;
}

int vix_set_def_cs(vix_cs_t* cs) {
    // Initialising first matters: a later vix_init would otherwise replace the caller's choice
    // with the environment's code set.
    vix_init();
    // Whatever object is the default when vix_uninit runs is freed there, so the caller must not
    // free it again afterwards.
    def_cs.store(cs != nullptr ? cs : os_cs);
    return 0;
}

vix_cs_t* vix_get_def_cs(void) {
    vix_init();
    return def_cs.load();
}

const char* vix_get_cs_name(vix_cs_t* cs) {
    cs = vix::resolve(cs);
    switch (cs->type) {
    case VIX_CS_ASCII_SBCS:
    case VIX_CS_ASCII_DBCS:
    case VIX_CS_ASCII_MBCS:
    case VIX_CS_EBCDIC_DBCS:
    case VIX_CS_EBCDIC_SBCS:
    case VIX_CS_GB18030:
        // The name starts at offset 16 and cs_new puts a zero at offset 47, so it has at most 31
        // characters. It points into the table and ends with the object.
        return cs->table != nullptr ? reinterpret_cast<const char*>(cs->table + 16) : "UNKNOWN";
    case VIX_CS_UTF8:
        return "UTF8";
    case VIX_CS_OS:
        return "OS";
    default:
        return "UNKNOWN";
    }
}

int vix_os_cs_name(char* out, int size) {
    // A non-empty variable wins over the locale; either way the name is canonicalised and looked
    // up as an alias.
    const char* env = getenv("VIX_CODESET");
    get_table_name(env != nullptr && *env != '\0' ? env : "OS", out, size);
    return 0;
}

int vix_init(void) {
    if (vix_initialized.load()) return 0;
    std::lock_guard<std::recursive_mutex> lock(init_mutex);
    if (vix_initialized.load()) return 0;
    vix_initialized.store(true);
    char name[kNameMax];
    vix_os_cs_name(name, sizeof name);
    vix_cs_t* cs = vix_cs_new(name);
    // If "DEFAULT" cannot be loaded either, both pointers keep the OS object.
    if (cs == nullptr) cs = vix_cs_new("DEFAULT");
    if (cs != nullptr) {
        def_cs.store(cs);
        os_loc_cs_ptr.store(cs);
    }
    return 0;
}

int vix_uninit(void) {
    std::lock_guard<std::recursive_mutex> lock(init_mutex);
    if (!vix_initialized.load()) return 0;
    vix_initialized.store(false);
    // After vix_init both pointers usually share one object. Freeing it through the first also
    // resets the second to the OS object, so the next call does nothing instead of freeing it
    // twice.
    vix_cs_free(def_cs.load());
    vix_cs_free(os_loc_cs_ptr.load());
    def_cs.store(os_cs);
    os_loc_cs_ptr.store(os_cs);
    if (nls_path_set) unsetenv("NLSPATH");
    if (vixdir_set) unsetenv("VIXDIR");
    nls_path_set = vixdir_set = false;
    return 0;
}

int vix_set_nlspath(const char* templ) {
    std::lock_guard<std::recursive_mutex> lock(init_mutex);
    setenv("NLSPATH", templ != nullptr ? templ : "", 1);
    nls_path_set = true;
    return 0;
}

const char* vix_get_nlspath(void) {
    const char* v = getenv("NLSPATH");
    // The text belongs to the environment and may change or vanish with a later setenv or
    // unsetenv.
    return v != nullptr ? v : "";
}

int vix_set_dir(const char* dir) {
    std::lock_guard<std::recursive_mutex> lock(init_mutex);
    setenv("VIXDIR", dir != nullptr ? dir : "", 1);
    vixdir_set = true;
    return 0;
}

const char* vix_get_dir(void) {
    const char* v = getenv("VIXDIR");
    return v != nullptr ? v : "";
}

}  // extern "C"

namespace vix {

vix_cs_t* resolve(vix_cs_t* cs) { return cs != nullptr ? cs : vix_get_def_cs(); }

// Stays with the code set found at initialisation even after vix_set_def_cs picks another default.
vix_cs_t* os_loc_cs() {
    vix_init();
    return os_loc_cs_ptr.load();
}

}  // namespace vix

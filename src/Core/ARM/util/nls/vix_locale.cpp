// Locale names: the process's language, canonical forms, the fallback
// setlocale and locale objects.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "util/nls/vix_internal.h"

namespace {

// Turns locale names as users and systems spell them into short keys such as en_US, and uses those
// keys to choose a message language or a locale the C library accepts. vix_canonical_loc does the
// central work: the language lookup, the setlocale fallback and new locale objects pass their
// names through it. Fixed tables of key and value pairs hold the special cases, and results
// written to a buffer go through one bounded copy. Apart from the C library's own locale, which
// vix_setlocale changes, no state is kept between calls.
struct pair {
    const char* key;
    const char* value;
};

// Matched on the whole name and with case, before any reshaping. The value su becomes fi here, and
// kOsLocales maps fi back to su for setlocale.
constexpr pair kLocAliases[] = {{"C", "C"},          {"american", "C"}, {"ar_AA", "ar"}, {"Ar_AA", "ar"},
                                {"cz", "cs"},        {"japanese", "ja_JP"}, {"Jp_JP", "ja_JP"}, {"su", "fi"}};

constexpr pair kMsgLanguages[] = {{"C", "C"},         {"en", "C"},         {"fr", "fr_FR"}, {"ja", "ja_JP"},
                                  {"pt", "pt_BR"},    {"pt_BR", "pt_BR"},  {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}};

// Canonical key and the operating system's locale name, sorted by key.
constexpr pair kOsLocales[] = {
    {"cs", "cz"},          {"da", "da"},       {"de", "de"},       {"de_AT", "de_AT"}, {"de_CH", "de_CH"},
    {"el", "el"},          {"en", "C"},        {"en_AU", "en_AU"}, {"en_CA", "en_CA"}, {"en_IE", "en_IE"},
    {"en_NZ", "en_NZ"},    {"en_UK", "en_UK"}, {"en_US", "en_US"}, {"en_US", "en_US.UTF-8"},
    {"es", "es"},          {"es_AR", "es_AR"}, {"es_BO", "es_BO"}, {"es_CL", "es_CL"}, {"es_CO", "es_CO"},
    {"es_CR", "es_CR"},    {"es_EC", "es_EC"}, {"es_GT", "es_GT"}, {"es_MX", "es_MX"}, {"es_NI", "es_NI"},
    {"es_PA", "es_PA"},    {"es_PE", "es_PE"}, {"es_PY", "es_PY"}, {"es_SV", "es_SV"}, {"es_UY", "es_UY"},
    {"es_VE", "es_VE"},    {"et", "et"},       {"fi", "su"},       {"fr", "fr"},       {"fr_BE", "fr_BE"},
    {"fr_CA", "fr_CA"},    {"fr_CH", "fr_CH"}, {"hu", "hu"},       {"it", "it"},       {"ja", "ja"},
    {"ja", "ja_JP.PCK"},   {"ja", "ja_JP.SJIS"}, {"ko", "ko"},     {"ko", "ko.UTF-8"}, {"lt", "lt"},
    {"lv", "lv"},          {"nl", "nl"},       {"nl_BE", "nl_BE"}, {"no", "no"},       {"pl", "pl"},
    {"pt", "pt"},          {"pt_BR", "pt_BR"}, {"ru", "ru"},       {"sv", "sv"},       {"tr", "tr"},
    {"zh", "zh"},          {"zh", "zh_CN"},    {"zh_TW", "zh_TW"}, {"zh_TW", "zh_TW.big5"},
    {"zh_TW", "zh_TW.BIG5"}};
static_assert(sizeof kOsLocales / sizeof kOsLocales[0] == 59, "operating-system locale table");

// Returns the first row with the key, so it suits only tables with unique keys. kOsLocales repeats
// keys such as ja, which is why vix_setlocale walks it itself.
template <size_t N>
const char* lookup(const pair (&table)[N], const char* key) {
    for (const pair& p : table)
        if (strcmp(p.key, key) == 0) return p.value;
    return nullptr;
}

// Cuts the text to size - 1 bytes and terminates it; with no buffer or no room nothing is written.
// memmove allows the text to overlap the buffer.
void put(const char* text, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memmove(out, text, n);
    out[n] = '\0';
}

// These helpers test ASCII ranges directly, so a setlocale call cannot change how names are
// parsed.
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Returns the caller's pointer, not the string from setlocale, which a later setlocale call may
// overwrite.
const char* try_set(int category, const char* name) { return setlocale(category, name) != nullptr ? name : nullptr; }

}  // namespace

extern "C" {

int vix_os_lang_name(char* out, int size) {
    if (size <= 0) return 0;
    const char* lang = getenv("LANG");
    put(lang != nullptr && *lang != '\0' ? lang : "C", out, size);
    return 0;
}

// Aliases win, then the shapes xx and xx_YY are normalised, and other names are copied as they
// are. A null name counts as empty.
int vix_canonical_loc(const char* name, char* out, int size) {
    if (name == nullptr) name = "";
    if (const char* alias = lookup(kLocAliases, name)) {
        put(alias, out, size);
        return 0;
    }
    char t[7] = {0};  // positions past the end of a short name read as NUL
    for (int i = 0; i < 6 && name[i] != '\0'; ++i) t[i] = name[i];
    if (t[2] == '-') t[2] = '_';
    // Handles a territory joined to the language and followed by a digit: enUS8 becomes en_US. The
    // letters move from the back so that none is overwritten before it is copied.
    if (alpha(t[0]) && alpha(t[1]) && alpha(t[2]) && alpha(t[3]) && digit(t[4])) {
        t[4] = t[3];
        t[3] = t[2];
        t[2] = '_';
    }
    if (alpha(t[0]) && alpha(t[1])) {
        char r[6] = {lower(t[0]), lower(t[1]), 0, 0, 0, 0};
        // A language alone, or one followed by punctuation, keeps two letters: EN and en.UTF-8
        // both give en.
        if (t[2] != '_' && !alnum(t[2])) {
            put(r, out, size);
            return 0;
        }
        // The sixth character must not extend the territory: en_us.UTF-8 gives en_US, but en_USA
        // falls through and is copied unchanged.
        if (t[2] == '_' && alpha(t[3]) && alpha(t[4]) && !alnum(t[5])) {
            r[2] = '_';
            r[3] = upper(t[3]);
            r[4] = upper(t[4]);
            put(r, out, size);
            return 0;
        }
    }
    put(name, out, size);
    return 0;
}

int vix_canonical_lang(const char* name, char* out, int size) {
    char canon[128];
    vix_canonical_loc(name, canon, sizeof canon);
    // Five characters hold a full xx_YY key. It is looked up whole first, so that pt_BR and zh_TW
    // match before the territory is dropped.
    char cut[6];
    put(canon, cut, sizeof cut);
    if (const char* lang = lookup(kMsgLanguages, cut)) {
        put(lang, out, size);
        return 0;
    }
    // Without a row of its own, en_US is retried as en and gives C, while de_DE finds no row for
    // de either and gives de.
    if (cut[2] == '_') {
        cut[2] = '\0';
        const char* lang = lookup(kMsgLanguages, cut);
        put(lang != nullptr ? lang : cut, out, size);
        return 0;
    }
    put(canon, out, size);
    return 0;
}

// Tries the name itself, then rows with the exact canonical key, then rows sharing its first two
// letters, and finally C. The result is the name that worked, not the canonical key.
const char* vix_setlocale(int category, const char* name) {
    if (name == nullptr) return setlocale(category, nullptr);
    if (try_set(category, name) != nullptr) return name;
    char c[6];
    vix_canonical_loc(name, c, sizeof c);
    constexpr int rows = sizeof kOsLocales / sizeof kOsLocales[0];
    int first = -1;
    int end = rows;
    for (int i = 0; i < rows; ++i) {
        // Comparing two letters finds the language group. The early break relies on the table
        // being sorted; an empty key stops at row 0 with no group and ends at C.
        int order = strncmp(kOsLocales[i].key, c, 2);
        if (order > 0) {
            end = i;
            break;
        }
        if (order != 0) continue;
        if (first < 0) first = i;
        if (strcmp(kOsLocales[i].key, c) == 0)
            if (const char* r = try_set(category, kOsLocales[i].value)) return r;
    }
    if (first >= 0) {
        // A group that runs to the end of the table only offers its first row.
        int last = (end == rows) ? first + 1 : end;
        // For de_DE no key is equal, so de, de_AT and de_CH are tried in table order.
        for (int i = first; i < last; ++i)
            if (const char* r = try_set(category, kOsLocales[i].value)) return r;
    }
    setlocale(category, "C");
    return "C";
}

// The caller owns the object and releases it with vix_loc_free. A null name gives an empty one; a
// failed allocation gives null.
vix_loc_t* vix_loc_new(const char* name) {
    auto* loc = static_cast<vix_loc_t*>(calloc(1, sizeof(vix_loc_t)));
    if (loc != nullptr) vix_canonical_loc(name, loc->name, sizeof loc->name);
    return loc;
}

int vix_loc_free(vix_loc_t* loc) {
    free(loc);
    return 0;
}

}  // extern "C"

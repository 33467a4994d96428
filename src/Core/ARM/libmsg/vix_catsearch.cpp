// Finding a catalog file along the path template for a locale.
#include <sys/stat.h>

#include <cstring>

#include "libmsg/vix_msgcat.h"

namespace vix {

namespace {

// Language, territory and code-set parts of a locale form.
std::string language(const std::string& loc) {
    size_t us = loc.find('_');
    if (us != std::string::npos) return loc.substr(0, us);
    // With no dot either, find gives npos and the whole string is taken, so "C" stays "C".
    return loc.substr(0, loc.find('.'));
}

std::string territory(const std::string& loc) {
    size_t us = loc.find('_');
    if (us == std::string::npos) return "";
    size_t dot = loc.find('.');
    // An underscore after the dot belongs to the code set. In "en_US.UTF-8" the marks are at 2 and
    // 5, which leaves 5 - 2 - 1 = 2 characters, "US".
    if (dot != std::string::npos && dot < us) return "";
    return loc.substr(us + 1, dot == std::string::npos ? std::string::npos : dot - us - 1);
}

std::string codeset(const std::string& loc) {
    size_t dot = loc.find('.');
    return dot == std::string::npos ? "" : loc.substr(dot + 1);
}

bool names_file(const std::string& file) {
    if (file.empty()) return false;
    // A cached file counts as there even when it has since gone from the disk.
    if (cat_is_cached(file)) return true;
    struct stat st;
    return stat(file.c_str(), &st) == 0;
}

std::vector<std::string> split_template(const std::string& templ) {
    std::vector<std::string> elements;
    std::string cur;
    // The added colon ends the last element. In "C:/msg/%N:/usr/%N" the first colon follows a
    // single character and is kept, the second splits.
    for (char c : templ + ":") {
        if (c == ';' || (c == ':' && cur.size() != 1)) {  // "X:" is a drive letter
            elements.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    return elements;
}

}  // namespace

// With "en_US" and "app", "%l/%N.cat" becomes "en/app.cat". An unknown pair and a lone % at the
// end are copied as they stand.
std::string cat_expand(const std::string& element, const std::string& locale, const char* name) {
    std::string out;
    for (size_t i = 0; i < element.size(); ++i) {
        char c = element[i];
        if (c != '%' || i + 1 >= element.size()) {
            out.push_back(c);
            continue;
        }
        char d = element[++i];
        switch (d) {
        case 'N': out += name; break;
        case 'L': out += locale; break;
        case 'l': out += language(locale); break;
        case 't': out += territory(locale); break;
        case 'c': out += codeset(locale); break;
        default:
            out.push_back('%');
            out.push_back(d);
        }
    }
    return out;
}

vix_cat_t* cat_search_open(const char* name, const std::string& templ, const char* locale, int flags) {
    if (name == nullptr || *name == '\0') return nullptr;
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) {
        struct stat st;
        return stat(name, &st) == 0 ? cat_load(name) : nullptr;
    }
    char canon[128];
    char lang[128];
    vix_canonical_loc(locale, canon, sizeof canon);
    vix_canonical_lang(locale, lang, sizeof lang);
    // For a canonical form of two characters or fewer this try would only repeat the first.
    std::string two = strlen(canon) > 2 ? std::string(canon, 2) : "";
    bool use_lang = strcmp(lang, canon) != 0;

    for (const std::string& element : split_template(templ)) {
        std::string file = cat_expand(element, canon, name);
        // Each fallback replaces file only while the name before it finds nothing, so one element
        // goes through its permitted forms (canonical, two-letter, language, "C") before the next
        // element is looked at.
        if (!names_file(file) && !two.empty() && !(flags & VIX_CAT_NO_TWO)) file = cat_expand(element, two, name);
        if (!names_file(file) && use_lang && !(flags & VIX_CAT_NO_LANG)) file = cat_expand(element, lang, name);
        if (!names_file(file) && !(flags & VIX_CAT_NO_C)) file = cat_expand(element, "C", name);
        // The first file found ends the search, even when cat_load then fails on it.
        if (names_file(file)) return cat_load(file);
    }
    return nullptr;
}

}  // namespace vix

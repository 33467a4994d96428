// The catalog cache and the public catalog functions.  One lock covers
// the cache, the lazy loading of sets and the conversion buffers; a
// catalog stays cached while any open of it is outstanding.
#include <cstdlib>
#include <mutex>

#include "libmsg/vix_msgcat.h"

namespace vix {

namespace {

// A slot exists only around a loaded catalog, since cat_load fills it before storing it. The
// catalog's address is the handle the application holds; it lives on the heap, so growing the
// vector doesn't move it.
struct slot {
    std::string file;
    std::unique_ptr<vix_cat> cat;
    // The cache's counter at the last cat_load of this file. Lookups leave it alone, so eviction
    // goes by the latest open, not the latest use.
    uint64_t stamp = 0;
    int opens = 0;
};

struct cache {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<slot>> slots;  // null: free
    uint64_t stamp = 0;
};

cache& the_cache() {
    static cache* c = new cache;  // lives to the end of the process: handles may outlive statics
    return *c;
}

slot* find_file(cache& c, const std::string& file) {
    for (auto& s : c.slots)
        if (s && s->file == file) return s.get();
    return nullptr;
}

// Compares addresses and reads nothing through cat, so vix_catgets and vix_catclose use it to
// check a handle before touching the catalog.
slot* find_cat(cache& c, const vix_cat* cat) {
    if (cat == nullptr) return nullptr;
    for (auto& s : c.slots)
        if (s && s->cat.get() == cat) return s.get();
    return nullptr;
}

std::unique_ptr<slot>* free_slot(cache& c) {
    for (auto& s : c.slots)
        if (!s) return &s;
    std::unique_ptr<slot>* victim = nullptr;
    // No slot is null here, as the loop above would have returned it. Of the slots with no open
    // left the lowest stamp goes: with stamps 3 (still open), 5 and 7, the one at 5.
    for (auto& s : c.slots)
        if (s->opens == 0 && (victim == nullptr || s->stamp < (*victim)->stamp)) victim = &s;
    if (victim != nullptr) {
        // Destroying the catalog closes its file and ends the life of texts vix_catgets returned
        // from it.
        victim->reset();
        return victim;
    }
    size_t old = c.slots.size();
    size_t grown = old == 0 ? 10 : old * 2;
    if (grown < old) return nullptr;
    c.slots.resize(grown);
    return &c.slots[old];
}

}  // namespace

vix_cat_t* cat_load(const std::string& file) {
    cache& c = the_cache();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    if (slot* s = find_file(c, file)) {
        ++s->opens;
        s->stamp = ++c.stamp;
        return s->cat.get();
    }
    // Read before a place is sought, so a file that can't be read evicts nothing.
    std::unique_ptr<vix_cat> cat = cat_read(file);
    if (!cat) return nullptr;
    std::unique_ptr<slot>* place = free_slot(c);
    if (place == nullptr) return nullptr;
    auto s = std::make_unique<slot>();
    s->file = file;
    s->cat = std::move(cat);
    s->stamp = ++c.stamp;
    s->opens = 1;
    *place = std::move(s);
    return (*place)->cat.get();
}

bool cat_is_cached(const std::string& file) {
    cache& c = the_cache();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    return find_file(c, file) != nullptr;
}

void cat_cache_stats(size_t* slots, size_t* used) {
    cache& c = the_cache();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    *slots = c.slots.size();
    *used = 0;
    for (auto& s : c.slots)
        if (s) ++*used;
}

}  // namespace vix

extern "C" {

vix_cat_t* vix_catopen(const char* name, int flags, const char* locale) {
    char lang[128];
    if (locale == nullptr) {
        const char* env = nullptr;
        if (flags & VIX_CAT_LC_ENV) {
            env = getenv("LC_ALL");
            if (env == nullptr || *env == '\0') env = getenv("LC_MESSAGES");
        }
        if (env == nullptr || *env == '\0') {
            vix_os_lang_name(lang, sizeof lang);
            env = lang;
        }
        locale = env;
    }
    const char* templ = vix_get_nlspath();
    vix_cat_t* cat = vix::cat_search_open(name, *templ != '\0' ? templ : "%N.cat", locale, flags);
    if (cat != nullptr) cat->flags = flags;
    return cat;
}

// A result other than def points into the cached catalog. Text converted for a non-null cs sits in
// one buffer per text, which the next such request for that text overwrites.
const char* vix_catgets(vix_cat_t* cat, int set, int msg, const char* def, vix_cs_t* cs) {
    vix::cache& c = vix::the_cache();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    if (vix::find_cat(c, cat) == nullptr) return def;  // not a catalog of ours
    vix::cat_set* s = vix::cat_find_set(cat, set);
    if (s == nullptr) return def;
    const vix::cat_msg* m = vix::cat_find_msg(*s, msg);
    if (m == nullptr) return def;
    if (cs == utf8_cs) return m->utf8;
    return vix::cat_msg_text(*s, *m, cs);
}

// Two opens of one file share a handle and need two closes: those return 0, a third -1.
int vix_catclose(vix_cat_t* cat) {
    vix::cache& c = vix::the_cache();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    vix::slot* s = vix::find_cat(c, cat);
    if (s == nullptr || s->opens == 0) return -1;
    --s->opens;  // the catalog stays loaded until it is evicted
    return 0;
}

}  // extern "C"

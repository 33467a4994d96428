// Internal model of loaded message catalogs and the process-wide cache.
#ifndef VIX_MSGCAT_H
#define VIX_MSGCAT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/nls/vix.h"
#include "libmsg/vix_msg_format.h"

namespace vix {

struct cat_msg {
    int32_t number = 0;
    int32_t offset = 0;
    int32_t unused = 0;
    const char* utf8 = nullptr;  // into the set's text block
};

// The converted forms of one text, made on first request. Messages that
// point at the same text share them, so a file of many messages over one
// long text costs no more than its requests.
struct cat_text {
    std::vector<char> text_def;  // the text in the default code set
    std::vector<char> conv;      // conversion buffer for other code sets
};

struct cat_set {
    MCSetTDisk rec{};
    bool loaded = false;
    std::vector<char> text;  // the text block, always terminated
    std::vector<cat_msg> msgs;
    std::map<int32_t, cat_text> converted;  // by text offset
};

}  // namespace vix

struct vix_cat {
    vix_cat() = default;
    vix_cat(const vix_cat&) = delete;
    vix_cat& operator=(const vix_cat&) = delete;
    ~vix_cat();
    int flags = 0;
    int fd = -1;
    off_t file_size = 0;
    std::vector<vix::cat_set> sets;
};

namespace vix {

// Loading (no locking: callers hold the cache lock).
std::unique_ptr<vix_cat> cat_read(const std::string& file);
vix::cat_set* cat_find_set(vix_cat* cat, int set);
const cat_msg* cat_find_msg(const cat_set& set, int msg);
// The message's text converted to cs (null: the default code set).
const char* cat_msg_text(cat_set& set, const cat_msg& msg, vix_cs_t* cs);

// Cache (locks itself).
vix_cat_t* cat_load(const std::string& file);
bool cat_is_cached(const std::string& file);
// Slots of the cache and how many hold a catalog (for diagnostics).
void cat_cache_stats(size_t* slots, size_t* used);

// The file a template element names for one locale form.
std::string cat_expand(const std::string& element, const std::string& locale, const char* name);
vix_cat_t* cat_search_open(const char* name, const std::string& templ, const char* locale, int flags);

}  // namespace vix

#endif

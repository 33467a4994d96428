// Local code set and the conversions between it and UTF-8.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/vix_util/vix_util.h"

namespace {

std::atomic<vix_cs_t*> local_cs{nullptr};

// The local code set is kept as an object of our own, so releasing the
// library's default objects (vix_uninit) never leaves it dangling.
vix_cs_t* keep_copy(vix_cs_t* cs) {
    if (cs == nullptr || cs == utf8_cs || cs == os_cs) return cs;
    auto* copy = static_cast<vix_cs_t*>(malloc(sizeof(vix_cs_t)));
    if (copy == nullptr) return os_cs;
    *copy = *cs;
    if (cs->table != nullptr) {
        copy->table = static_cast<unsigned char*>(malloc(cs->table_size));
        if (copy->table == nullptr) {
            free(copy);
            return os_cs;
        }
        memcpy(copy->table, cs->table, cs->table_size);
    }
    return copy;
}

vix_cs_t* conv_cs() { return local_cs.load(); }  // null: the default code set

char* convert_new(const char* text, int factor, bool to_local) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    if (n > static_cast<size_t>((INT_MAX - 1) / factor)) return nullptr;
    size_t size = n * static_cast<size_t>(factor) + 1;
    auto* out = static_cast<char*>(calloc(size, 1));
    if (out == nullptr) return nullptr;
    if (to_local)
        vix_from_utf8(conv_cs(), text, -1, out, static_cast<int>(size));
    else
        vix_to_utf8(conv_cs(), text, -1, out, static_cast<int>(size));
    return out;
}

}  // namespace

extern "C" {

void init_cs_to_utf8(void) {
    static std::mutex once;
    std::lock_guard<std::mutex> lock(once);
    if (local_cs.load() != nullptr) return;
    vix_init();
    local_cs.store(keep_copy(vix_get_def_cs()));
    vix_set_def_cs(vix_cs_new("UTF8"));
}

vix_cs_t* get_local_cs(void) { return local_cs.load(); }

int utf8_to_local_cs(const char* text, char** out) {
    char* block = convert_new(text != nullptr ? text : "", 2, true);
    if (out != nullptr) *out = block;
    return block != nullptr ? static_cast<int>(strlen(block)) : -1;
}

int local_cs_to_utf8(const char* text, char** out) {
    char* block = convert_new(text != nullptr ? text : "", 3, false);
    if (out != nullptr) *out = block;
    return block != nullptr ? static_cast<int>(strlen(block)) : -1;
}

char* FromUtf8ToMBCS(const char* text) { return convert_new(text, 2, true); }

char* FromMBCSToUtf8(const char* text) { return convert_new(text, 3, false); }

char* FromUtf8ToMBCSWhole(const char* text) {
    char* local = FromUtf8ToMBCS(text);
    if (local == nullptr) return nullptr;
    // Converted back, a name that converted whole is the same text again.
    char* back = FromMBCSToUtf8(local);
    bool whole = back != nullptr && strcmp(back, text) == 0;
    free(back);
    if (!whole) {
        free(local);
        errno = EILSEQ;
        return nullptr;
    }
    return local;
}

}  // extern "C"

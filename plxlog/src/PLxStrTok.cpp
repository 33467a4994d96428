// Token iterator over a caller's text.
#include "plxlog/src/PLxStrTok.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

namespace {

// Splits a text at delimiter bytes without changing it. PLxStrTokIterGet copies the current token
// but does not move, so PLxStrTokIterNext must follow to reach the next one.
bool everyByte(const PLxStrTokIter* it) { return !it->delims || !*it->delims; }

const char* skipDelims(const PLxStrTokIter* it) {
    return it->pos + std::strspn(it->pos, it->delims);
}

}  // namespace

extern "C" {

PLxStrTokIter PLxStrTokIterator(const char* text, const char* delims) {
    return PLxStrTokIter{text, delims};
}

PLxBool PLxStrTokIterHasNext(PLxStrTokIter* it) {
    if (!it || !it->pos || !*it->pos) return 0;
    if (everyByte(it)) return 1;
    return *skipDelims(it) != '\0';
}

char* PLxStrTokIterGet(PLxStrTokIter* it) {
    if (!it || !it->pos || !*it->pos) return nullptr;
    if (everyByte(it)) return strndup(it->pos, 1);
    const char* start = skipDelims(it);
    size_t len = std::strcspn(start, it->delims);
    return len ? strndup(start, len) : nullptr;
}

PLxStrTokIter PLxStrTokIterNext(PLxStrTokIter* it) {
    if (!it) return PLxStrTokIter{nullptr, nullptr};
    if (it->pos && *it->pos) {
        if (everyByte(it)) {
            ++it->pos;
        } else {
            const char* start = skipDelims(it);
            // Stops on the delimiter after the token and leaves it for the next skip, so "a,,b"
            // gives "a" and "b" with no empty token between.
            it->pos = start + std::strcspn(start, it->delims);
        }
    }
    // The caller's iterator has moved as well; the result is a copy of it.
    return *it;
}

}  // extern "C"

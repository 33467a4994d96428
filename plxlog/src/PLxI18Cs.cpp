// The toolkit's code sets and text printed in the local code set.
#include <cstdlib>
#include <cstring>

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxI18Msg.h"

namespace {

// Changed only by the toolkit's open and close.
vix_cs_t* g_utf8 = nullptr;
vix_cs_t* g_cs1047 = nullptr;
vix_cs_t* g_cs37 = nullptr;

// Takes the address of the global so that it is null afterwards; a second call then does nothing.
void freeCs(vix_cs_t** cs) {
    if (*cs) vix_cs_free(*cs);
    *cs = nullptr;
}

// Converts a private copy, so the caller's text is untouched. The buffer is discarded on failure;
// on success its string passes to the caller.
char* convert(const char* text, vix_cs_t* cs, bool toUTF8) {
    if (!text) return nullptr;
    CxStringBuff b{};
    if (!CxStringBuffAppendStr(&b, text)) return nullptr;
    PLxBool ok = toUTF8 ? CxStringBuffChangeToUTF8(cs, &b) : CxStringBuffChangeFromUTF8(cs, &b);
    if (!ok) {
        CxStringBuffDiscard(&b);
        return nullptr;
    }
    return CxStringBuffTakeStr(&b);
}

}  // namespace

extern "C" {

void plxI18InitVix(void) {
    vix_init();
    // An existing UTF-8 set is kept when this is called again.
    if (!g_utf8) g_utf8 = vix_cs_new("UTF8");
    freeCs(&g_cs1047);
    freeCs(&g_cs37);
}

void plxI18UninitVix(void) {
    // The sets belong to vix, so they go before vix_uninit.
    freeCs(&g_utf8);
    freeCs(&g_cs1047);
    freeCs(&g_cs37);
    vix_uninit();
}

vix_cs_t* plxI18GetCsUTF8(void) { return g_utf8; }
vix_cs_t* plxI18GetCs1047(void) { return g_cs1047; }
vix_cs_t* plxI18GetCs37(void) { return g_cs37; }

char* plxI18Str1047ToUTF8(const char* text) { return convert(text, g_cs1047, true); }
char* plxI18Str37ToUTF8(const char* text) { return convert(text, g_cs37, true); }
char* plxI18StrUTF8To1047(const char* text) { return convert(text, g_cs1047, false); }
char* plxI18StrUTF8To37(const char* text) { return convert(text, g_cs37, false); }

void plxI18PrintUTF8AsLocal(FILE* stream, const char* text) {
    if (!stream || !text) return;
    char buf[4096];
    size_t len = std::strlen(text);
    // The length is passed as an int: 3000000000 would turn negative in the cast without this
    // limit.
    if (len > 0x7FFFFFFF) len = 0x7FFFFFFF;
    int n = vix_from_utf8(nullptr, text, static_cast<int>(len), buf, static_cast<int>(sizeof buf - 1));
    if (n <= 0) return;
    // Exactly n bytes are written, so the buffer needs no terminator.
    std::fwrite(buf, 1, static_cast<size_t>(n), stream);
}

}  // extern "C"

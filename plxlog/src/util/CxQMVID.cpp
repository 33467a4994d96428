// Message identifiers at the start of a message text.
#include "plxlog/src/util/CxQMVID.h"

#include <cstring>

namespace {

// Recognises a message identifier at the start of a text by its shape: a run of letters, a run of
// digits and a severity letter. CxParseQMVID classifies the first ten characters once, then tries
// the rows of kRows in turn through matches and fills its result from the first one that fits.
enum Cls { OTHER, LETTER, DIGIT };

struct Row {
    int letters;
    int firstDigit;
    int digits;
    const char* format;
    int32_t version;
};

// First matching row wins; severity follows the digits.
const Row kRows[] = {
    {6, 6, 3, "Norvale6.3.1", 631}, {5, 5, 4, "Norvale5.4.1", 541},
    {5, 5, 3, "Norvale5.3.1", 531}, {5, 5, 2, "Norvale5.2.1", 521},
    {4, 4, 4, "Norvale4.4.1", 441}, {4, 4, 3, "Norvale4.3.1", 431},
    {4, 4, 5, "Norvale4.5.1", 451}, {3, 3, 4, "Norvale3.4.1", 341},
    {3, 3, 3, "Norvale3.3.1", 331}, {3, 3, 5, "Norvale3.5.1", 351},
    {3, 3, 6, "Norvale3.6.1", 361},
};

bool isSeverity(char c) { return c == 'I' || c == 'W' || c == 'E'; }

bool matches(const Row& r, const char* t, const Cls* cls) {
    for (int i = 0; i < r.letters; ++i)
        if (cls[i] != LETTER) return false;
    if (r.letters < 6 && cls[r.letters] == LETTER) return false;
    for (int i = r.firstDigit; i < r.firstDigit + r.digits; ++i)
        if (cls[i] != DIGIT) return false;
    // ABCD1234E fits the row of 4 letters and 4 digits: sev is 8, and the E found there makes the
    // length 9.
    int sev = r.firstDigit + r.digits;
    return sev < 10 && cls[sev] == LETTER && isSeverity(t[sev]);
}

}  // namespace

extern "C" {

CxQMVID CxParseQMVID(const char* text) {
    CxQMVID r;
    // Zeroed first, so that a null text or an unknown shape returns length 0, a null format and an
    // empty id.
    std::memset(&r, 0, sizeof r);
    if (!text) return r;
    char t[10];
    Cls cls[10];
    size_t len = strnlen(text, 10);
    for (size_t i = 0; i < 10; ++i) {
        // Short texts are padded with NULs classed as OTHER, so matches can read all ten entries.
        t[i] = i < len ? text[i] : '\0';
        char c = t[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        cls[i] = i >= len ? OTHER : letter ? LETTER : (c >= '0' && c <= '9') ? DIGIT : OTHER;
    }
    if (cls[0] != LETTER || cls[1] != LETTER || cls[2] != LETTER) return r;
    for (const Row& row : kRows) {
        if (!matches(row, t, cls)) continue;
        r.format = row.format;
        r.version = row.version;
        r.length = row.firstDigit + row.digits + 1;
        std::memcpy(r.id, t, static_cast<size_t>(r.length));
        r.id[r.length] = '\0';
        r.severity = t[r.length - 1];
        return r;
    }
    return r;
}

}  // extern "C"

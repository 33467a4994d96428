/*
 * Matches names against patterns in which '*' stands for any run of characters and '?' for one.
 * Compile turns the pattern into a chain of atoms, each holding one wildcard and the literal text
 * after it, with a leading EXACT_MATCH atom for text before the first wildcard. Match passes a
 * byte offset along the chain: each atom starts where the previous one stopped and returns the new
 * offset, MATCH_END once the name is used up, or MATCH_ERROR. A name matches only if the last atom
 * returns MATCH_END.
 */
#include "util/classlib/Utility/CzelFilter.h"

#include <cstring>
#include <string>
#include <vector>

#include "util/nls/vix.h"

namespace {

std::unique_ptr<char[]> Duplicate(const char* text, size_t n)
{
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), text, n);
    copy[n] = '\0';
    return copy;
}

// Length of the multibyte character at s (at least 1 before the end, 0 at it).
int CharLength(const char* s)
{
    if (*s == '\0') {
        return 0;
    }
    // A result below 1 counts as one byte, so that loops stepping by this length always advance.
    int n = vix_mbcharlen(nullptr, s, 4);
    if (n < 1) {
        return 1;
    }
    int i = 1;
    // A character cut short by the terminator ends there, so callers never step past it.
    while (i < n && s[i] != '\0') {
        ++i;
    }
    return i;
}

}  // namespace

CzelFilterAtom::CzelFilterAtom(char kind, int n, const char* text, bool ignoreCase)
    : VN(n), VKind(kind), VIgnoreCase(ignoreCase)
{
    if (text != nullptr) {
        VText = Duplicate(text, std::strlen(text));
        if (ignoreCase) {
            ToLowerCase(VText.get());
        }
    }
}

CzelFilterAtom::~CzelFilterAtom()
{
    // Unlink iteratively so a long chain does not recurse deeply.
    std::unique_ptr<CzelFilterAtom> next = std::move(VNext);
    // The move empties a node's link before that node is destroyed, so its own destructor finds no
    // successor.
    while (next) {
        next = std::move(next->VNext);
    }
}

void CzelFilterAtom::ToLowerCase(char* text)
{
    if (text != nullptr) {
        vix_strlower(nullptr, nullptr, text);
    }
}

int CzelFilterAtom::Match(const char* name, int position) const
{
    // Earlier atoms have used up the name, so only a trailing '*', which accepts zero characters,
    // can still match.
    if (position == MATCH_END) {
        return (VKind == AT_LEAST_N_CHARS && VN == 0) ? MATCH_END : MATCH_ERROR;
    }
    if (position < 0 || name == nullptr) {
        return MATCH_ERROR;
    }
    const int length = static_cast<int>(std::strlen(name));
    if (position > length) {
        return MATCH_ERROR;
    }
    std::unique_ptr<char[]> lowered;
    const char* rest = name + position;
    if (VIgnoreCase) {
        // Only the unread part is lowered; the atom's own text was lowered on construction.
        lowered = Duplicate(rest, static_cast<size_t>(length - position));
        ToLowerCase(lowered.get());
        rest = lowered.get();
    }
    const char* text = VText ? VText.get() : "";
    const int textLength = static_cast<int>(std::strlen(text));

    int result = MATCH_ERROR;
    switch (VKind) {
    case FIND_NEXT: {
        const char* hit = vix_strstr(nullptr, rest, text);
        if (hit == nullptr) {
            return MATCH_ERROR;
        }
        // The offset moves past the skipped run and the literal: from 2 in "abxxcyd", searching
        // "c" hits 2 bytes on and gives 2 + 2 + 1 = 5.
        result = position + static_cast<int>(hit - rest) + textLength;
        break;
    }
    case JUMP_ONE_CHAR: {
        // The skip is a whole character, which may be several bytes.
        int skip = CharLength(rest);
        if (skip == 0 || std::strncmp(rest + skip, text, static_cast<size_t>(textLength)) != 0) {
            return MATCH_ERROR;
        }
        result = position + skip + textLength;
        break;
    }
    case EXACT_MATCH:
        if (std::strncmp(rest, text, static_cast<size_t>(textLength)) != 0) {
            return MATCH_ERROR;
        }
        result = position + textLength;
        break;
    case AT_LEAST_N_CHARS:
        // At least VN bytes must remain: with length 5 and VN 2, offset 3 passes and offset 4
        // fails. With VN 0 each offset that gets here passes.
        if (position >= length - VN + 1) {
            return MATCH_ERROR;
        }
        result = length;
        break;
    case ONLY_ONE_CHAR:
        result = position + CharLength(rest);
        break;
    default:
        return MATCH_ERROR;
    }
    // An offset at the end of the name is always reported as MATCH_END, which lets the next atom
    // and CzelFilter::Match recognise it.
    return result >= length ? MATCH_END : result;
}

CzelFilter::~CzelFilter() = default;

// The caller owns the returned filter; null means the pattern was null or empty.
CzelFilter* CzelFilter::GetFilter(const char* pattern, bool ignoreCase)
{
    std::unique_ptr<CzelFilter> filter(new CzelFilter);
    if (!filter->Compile(pattern, ignoreCase)) {
        return nullptr;
    }
    return filter.release();
}

char* CzelFilter::EscapeParse(char* text, char forStar, char forQuestion)
{
    if (text == nullptr) {
        return text;
    }
    char* p = text;
    while (*p != '\0') {
        if (*p == ESCAPE_CHAR && (p[1] == ALL_CHARS || p[1] == ONE_CHAR)) {
            char replacement = p[1] == ALL_CHARS ? forStar : forQuestion;
            // Closes the gap over the escape character, terminator included, so p then stands on
            // the wildcard to be replaced. An escape before any other character stays as literal
            // text.
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            *p = replacement;
            ++p;
        } else {
            p += CharLength(p);
        }
    }
    return text;
}

char* CzelFilter::PreParse(char* text)
{
    if (text == nullptr) {
        return text;
    }
    // Repeats until neither pair is left: "a*?*" becomes "a?**", then "a?*". Afterwards no '*' is
    // directly followed by another wildcard, so a '*' that is not last always has literal text to
    // search for.
    for (;;) {
        char* p = std::strstr(text, "**");
        if (p != nullptr) {
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            continue;
        }
        p = std::strstr(text, "*?");
        if (p != nullptr) {
            p[0] = ONE_CHAR;
            p[1] = ALL_CHARS;
            continue;
        }
        return text;
    }
}

bool CzelFilter::Compile(const char* pattern, bool ignoreCase)
{
    if (pattern == nullptr || *pattern == '\0') {
        return false;
    }
    VFirst.reset();
    const size_t patternLength = std::strlen(pattern);
    VPattern = Duplicate(pattern, patternLength);

    // Escaped wildcards become LF and CR in the work copy, so only real
    // wildcards remain as '*' and '?'; the text copy turns them back.
    std::unique_ptr<char[]> work = Duplicate(pattern, patternLength);
    EscapeParse(work.get(), '\n', '\r');
    PreParse(work.get());
    const int length = static_cast<int>(std::strlen(work.get()));
    // Both copies keep the same length and offsets: work tells where the wildcards are, text
    // supplies the literals between them.
    std::unique_ptr<char[]> text = Duplicate(work.get(), static_cast<size_t>(length));
    std::vector<int> wildcards;
    for (int i = 0; i < length;) {
        char c = work[i];
        if (c == '\n') {
            text[i] = ALL_CHARS;
        } else if (c == '\r') {
            text[i] = ONE_CHAR;
        } else if (c == ALL_CHARS || c == ONE_CHAR) {
            wildcards.push_back(i);
        }
        // Stepping by characters keeps a later byte of a multibyte character from being taken for
        // a wildcard.
        i += CharLength(work.get() + i);
    }

    std::vector<std::unique_ptr<CzelFilterAtom>> atoms;
    // An empty range gives null, which the atom later treats as empty text.
    auto segment = [&](int from, int to) -> std::unique_ptr<char[]> {
        return to > from ? Duplicate(text.get() + from, static_cast<size_t>(to - from)) : nullptr;
    };
    const int first = wildcards.empty() ? length : wildcards.front();
    if (first > 0) {
        atoms.emplace_back(new CzelFilterAtom(CzelFilterAtom::EXACT_MATCH, 0, segment(0, first).get(), ignoreCase));
    }
    // For "ab*c?d" the wildcards are at 2 and 4, giving EXACT_MATCH "ab", FIND_NEXT "c" and
    // JUMP_ONE_CHAR "d". The name "abxxcyd" then moves the offset from 0 to 2, 5 and 7, its
    // length, and matches.
    for (size_t j = 0; j < wildcards.size(); ++j) {
        const int at = wildcards[j];
        const bool last = (at == length - 1);
        const int end = (j + 1 < wildcards.size()) ? wildcards[j + 1] : length;
        char kind;
        if (work[at] == ONE_CHAR) {
            kind = last ? CzelFilterAtom::ONLY_ONE_CHAR : CzelFilterAtom::JUMP_ONE_CHAR;
            if (kind == CzelFilterAtom::JUMP_ONE_CHAR && end == at + 1) {
                kind = CzelFilterAtom::ONLY_ONE_CHAR;
            }
        } else {
            kind = last ? CzelFilterAtom::AT_LEAST_N_CHARS : CzelFilterAtom::FIND_NEXT;
        }
        atoms.emplace_back(new CzelFilterAtom(kind, 0, segment(at + 1, end).get(), ignoreCase));
    }
    // Linked from the back, because moving an atom out empties its slot and its successor must be
    // attached before that.
    for (size_t j = atoms.size(); j-- > 1;) {
        atoms[j - 1]->VNext = std::move(atoms[j]);
    }
    // There is at least one atom here, since a non-empty pattern has a leading literal or a
    // wildcard.
    VFirst = std::move(atoms.front());
    return true;
}

bool CzelFilter::Match(const char* name) const
{
    if (!VFirst || name == nullptr) {
        return false;
    }
    int position = 0;
    for (const CzelFilterAtom* atom = VFirst.get(); atom != nullptr; atom = atom->VNext.get()) {
        position = atom->Match(name, position);
        if (position == CzelFilterAtom::MATCH_ERROR) {
            return false;
        }
    }
    // Name text left over after the last atom means no match: "ab" does not match "abc".
    return position == CzelFilterAtom::MATCH_END;
}

bool CzelFilter::operator==(const CzelFilter& other) const
{
    // Compares the patterns as they were given, so "**" and "*" differ although they compile to
    // the same atoms.
    const char* a = VPattern ? VPattern.get() : "";
    const char* b = other.VPattern ? other.VPattern.get() : "";
    return std::strcmp(a, b) == 0;
}

bool CzelFilter::operator!=(const CzelFilter& other) const
{
    return !(*this == other);
}

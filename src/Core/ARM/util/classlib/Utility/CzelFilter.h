// Wildcard filter: '*' any run of characters, '?' one character, '\\'
// before either makes it literal. Compiled into a chain of atoms and
// matched left to right without backtracking; multibyte-aware.
#ifndef CZEL_FILTER_H
#define CZEL_FILTER_H

#include <memory>

class CzelFilterAtom {
public:
    enum : char {
        FIND_NEXT = 1,
        JUMP_ONE_CHAR = 2,
        EXACT_MATCH = 3,
        AT_LEAST_N_CHARS = 4,
        ONLY_ONE_CHAR = 5,
    };
    enum : int {
        MATCH_ERROR = -1,
        MATCH_END = -2,
    };

    // text may be null; it is lower-cased when ignoreCase.
    CzelFilterAtom(char kind, int n, const char* text, bool ignoreCase);
    ~CzelFilterAtom();

    CzelFilterAtom(const CzelFilterAtom&) = delete;
    CzelFilterAtom& operator=(const CzelFilterAtom&) = delete;

    // Position after what the atom consumes from position, MATCH_END when
    // that is the end of the name, or MATCH_ERROR.
    int Match(const char* name, int position) const;
    static void ToLowerCase(char* text);

    char GetKind() const { return VKind; }
    const char* GetText() const { return VText.get(); }
    const CzelFilterAtom* GetNext() const { return VNext.get(); }

private:
    friend class CzelFilter;

    std::unique_ptr<CzelFilterAtom> VNext;
    int VN;
    char VKind;
    bool VIgnoreCase;
    std::unique_ptr<char[]> VText;
};

class CzelFilter {
public:
    static const char ALL_CHARS = '*';
    static const char ONE_CHAR = '?';
    static const char ESCAPE_CHAR = '\\';

    CzelFilter() = default;
    ~CzelFilter();

    CzelFilter(const CzelFilter&) = delete;
    CzelFilter& operator=(const CzelFilter&) = delete;

    // A new filter owned by the caller, or null when the pattern is empty.
    static CzelFilter* GetFilter(const char* pattern, bool ignoreCase);
    bool Compile(const char* pattern, bool ignoreCase);
    bool Match(const char* name) const;
    const char* GetPattern() const { return VPattern.get(); }
    const CzelFilterAtom* GetFirstAtom() const { return VFirst.get(); }

    bool operator==(const CzelFilter& other) const;
    bool operator!=(const CzelFilter& other) const;

    // Escaped '*' and '?' become the given bytes, the backslash removed.
    static char* EscapeParse(char* text, char forStar, char forQuestion);
    // "**" -> "*" and "*?" -> "?*" until neither occurs.
    static char* PreParse(char* text);

private:
    std::unique_ptr<CzelFilterAtom> VFirst;
    std::unique_ptr<char[]> VPattern;
};

#endif

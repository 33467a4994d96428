#ifndef CREGULAREXPRESSION_H
#define CREGULAREXPRESSION_H

#include <unicode/regex.h>

#include <cstdint>
#include <memory>

// A compiled, case-insensitive regular expression over UTF-8 text (ICU
// syntax). matches() gives -1 (unusable expression or null text), 0 (no
// match), 1 (the pattern occurs in the text) or 2 (it matches the whole text).
class CRegularExpression
{
public:
    // Bounds every match in ICU's match-engine steps (of the order of a
    // millisecond each): patterns come from management records, and a
    // runaway backtracking match counts as no match instead of stalling.
    static constexpr int32_t kMatchTimeLimit = 2000;

    CRegularExpression();
    explicit CRegularExpression(const char* pattern);
    ~CRegularExpression();

    CRegularExpression(const CRegularExpression&) = delete;
    CRegularExpression& operator=(const CRegularExpression&) = delete;

    bool readyToMatch() const { return VReady; }
    const char* getValue() const { return VPattern.get(); }
    bool alwaysCompleteMatch() const { return VAlwaysComplete; }

    int matches(const char* text) const { return matches(text, nullptr); }
    // The same; timedOut (when given) tells whether the match ran out of
    // its time limit or stack, which counts as no match.
    int matches(const char* text, bool* timedOut) const;
    bool completeMatch(const char* text) const { return matches(text) == 2; }

    static bool completeMatch(const char* pattern, const char* text);
    static bool validRegEx(const char* pattern, icu::RegexPattern** compiled);
    static void freeCompiledPattern(icu::RegexPattern* compiled);
    static int doMatch(const icu::RegexPattern* compiled, const char* text, bool* timedOut = nullptr);
    static bool checkForEmpties(const char* pattern, const char* text);

private:
    std::unique_ptr<char[]> VPattern;
    icu::RegexPattern* VCompiled = nullptr;
    bool VReady = false;
    bool VOwner = false;
    bool VAlwaysComplete = false;
};

#endif

/*
 * Compiles a pattern once through ICU and grades each text as unusable, no match, found inside, or
 * whole match. The constructor sets VReady only when the object can answer. matches() then settles
 * the unusable and match-all cases itself and hands the rest to doMatch, which builds a fresh
 * matcher for each call and leaves the compiled pattern unchanged.
 */
#include "util/classlib/Regex/CRegularExpression.h"

#include <cstring>
#include <new>

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

CRegularExpression::CRegularExpression() = default;

CRegularExpression::CRegularExpression(const char* pattern)
{
    if (pattern == nullptr)
        return;
    const size_t len = std::strlen(pattern);
    // A failed allocation leaves VReady false, so matches() answers -1 instead of the constructor
    // throwing.
    VPattern.reset(new (std::nothrow) char[len + 1]);
    if (!VPattern)
        return;
    std::memcpy(VPattern.get(), pattern, len + 1);
    // Nothing is compiled for this pattern, so VCompiled stays null and VOwner false. Any non-null
    // text then gives 2, even text with line breaks, at which ICU's dot stops by default.
    if (std::strcmp(pattern, ".*") == 0) {
        VReady = true;
        VAlwaysComplete = true;
        return;
    }
    if (validRegEx(pattern, &VCompiled)) {
        VReady = true;
        VOwner = true;
    }
}

CRegularExpression::~CRegularExpression()
{
    if (VOwner)
        freeCompiledPattern(VCompiled);
    VCompiled = nullptr;
    VReady = VOwner = VAlwaysComplete = false;
}

int CRegularExpression::matches(const char* text, bool* timedOut) const
{
    if (timedOut != nullptr)
        *timedOut = false;
    if (text == nullptr || !VReady)
        return -1;
    if (VAlwaysComplete)
        return 2;
    const int r = doMatch(VCompiled, text, timedOut);
    if (r != 2 && checkForEmpties(VPattern.get(), text))
        return 2;
    return r;
}

bool CRegularExpression::completeMatch(const char* pattern, const char* text)
{
    RegexPattern* compiled = nullptr;
    if (!validRegEx(pattern, &compiled))
        return false;
    const bool whole = doMatch(compiled, text) == 2 || checkForEmpties(pattern, text);
    freeCompiledPattern(compiled);
    return whole;
}

// Case is ignored by ICU's flag on the pattern as written: folding the
// pattern text itself would turn \S, \D, \W into their opposites.
bool CRegularExpression::validRegEx(const char* pattern, RegexPattern** compiled)
{
    if (pattern == nullptr || compiled == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    *compiled = RegexPattern::compile(UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE,
                                      parseError, status);
    // Stricter than U_FAILURE: ICU warnings are negative codes, and they refuse the pattern too.
    if (status != U_ZERO_ERROR) {
        delete *compiled;
        *compiled = nullptr;
        return false;
    }
    return *compiled != nullptr;
}

void CRegularExpression::freeCompiledPattern(RegexPattern* compiled)
{
    delete compiled;
}

int CRegularExpression::doMatch(const RegexPattern* compiled, const char* text, bool* timedOut)
{
    if (timedOut != nullptr)
        *timedOut = false;
    if (compiled == nullptr || text == nullptr)
        return 0;
    // The matcher refers to this string without copying it, so the string is declared first and
    // outlives it.
    const UnicodeString subject = UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher)
        return 0;
    matcher->setTimeLimit(kMatchTimeLimit, status);
    if (U_FAILURE(status))
        return 0;
    // Whole: the pattern matches the entire text (not just the length of
    // a leftmost match, which fails for a|ab on "ab" and for folds that
    // change length).
    const auto outOfTime = [&] {
        // Status is captured by reference, so this sees the error of whichever call failed last.
        // Other errors also give 0 but leave timedOut false.
        if (timedOut != nullptr && (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW))
            *timedOut = true;
        return 0;
    };
    if (matcher->matches(status))
        return U_SUCCESS(status) ? 2 : outOfTime();
    if (U_FAILURE(status))
        return outOfTime();
    // Searches again from index 0 after the whole match failed: "b" on "abc" is found at 1 and
    // gives 1.
    const bool found = matcher->find(0, status);
    if (U_FAILURE(status))
        return outOfTime();
    return found ? 1 : 0;
}

bool CRegularExpression::checkForEmpties(const char* pattern, const char* text)
{
    return pattern != nullptr && text != nullptr && pattern[0] == '\0' && text[0] == '\0';
}

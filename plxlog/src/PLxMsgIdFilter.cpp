// The message-id filter.
#include "plxlog/src/PLxMsgIdFilter.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxPDXMLFormatter.h"
#include "plxlog/src/util/PLxStringList.h"
#include "plxlog/src/util/PLxStringToStringMap.h"

namespace {

// Decides whether an event passes by matching its message identifier against a list of wildcard
// patterns, then by how recently the same identifier last passed. The configuration callback turns
// property text into the mode, the pattern list and the repeat time; the loggable check reads
// these for each event and has a formatter supply an identifier when the event has none. Times of
// passed messages are kept as decimal text in a string map, so the check itself changes the
// filter's state. The variables own their strings, list and map, and hold the formatter until they
// are freed.
const char kBlock[] = "BLOCK";
const char kPassThru[] = "PASSTHRU";
const char kWordDelims[] = " \t\n\r";

PLxMsgIdFilterVars* filterVars(PLxObject* filter) {
    return filter ? static_cast<PLxMsgIdFilterVars*>(filter->vars) : nullptr;
}

// Reads a whole decimal signed 64-bit number.
bool readInt64(const char* text, int64_t* value) {
    if (!text) return false;
    long long v = 0;
    // On failure *value is left alone, so a repeat time that cannot be read keeps the former
    // setting.
    if (std::sscanf(text, "%lld", &v) != 1) return false;
    *value = v;
    return true;
}

// The event's identifier, worked out and stored when it has none.
char* eventMessageId(PLxMsgIdFilterVars* vars, PLxEvent* event) {
    if (!event->messageId) plxPDXMLFormatterCacheMessageID(vars->msgIdFormatter, event);
    // The caller must free the returned text.
    return PLxGetEventMessageId(event);
}

// False when the identifier passed less than the repeat time ago.
bool outsideRepeatTime(PLxMsgIdFilterVars* vars, const char* id, int64_t now) {
    char* last = plxIntlStringToStringMapGet(vars->lastTimes, id);
    if (last) {
        int64_t then = 0;
        readInt64(last, &then);
        std::free(last);
        // With a last pass at 1000 and a repeat time of 500, the message is dropped at 1499 and
        // passes again at 1500.
        if (then + vars->repeatTime > now) return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, now);
    // Only a message that passes moves the stored time. Dropped repeats do not extend the wait, so
    // a steady stream still gets through once per period.
    plxIntlStringToStringMapPut(vars->lastTimes, id, text);
    return true;
}

}  // namespace

PLxBool PLxPatternMatch(const char* pattern, const char* text) {
    if (!pattern || !text) return 0;
    std::vector<std::string> pieces;
    // Cuts the pattern at its stars and drops empty pieces: "AB*CD*" gives AB and CD, and a double
    // star acts like a single one.
    for (const char* p = pattern; *p;) {
        const char* star = std::strchr(p, '*');
        size_t len = star ? static_cast<size_t>(star - p) : std::strlen(p);
        if (len > 0) pieces.emplace_back(p, len);
        p += len;
        if (*p == '*') ++p;
    }
    // Reached with stars alone or with an empty pattern, both of which match every text. It also
    // guarantees that plen is at least 1 for the index below.
    if (pieces.empty()) return 1;
    size_t plen = std::strlen(pattern);
    bool anchoredStart = pattern[0] != '*';
    bool anchoredEnd = pattern[plen - 1] != '*';
    // One piece with no star at either end means the pattern holds no star, so the whole text must
    // be equal.
    if (anchoredStart && anchoredEnd && pieces.size() == 1) return std::strcmp(pattern, text) == 0;
    std::string s = text;
    size_t pos = 0;
    size_t first = 0;
    size_t last = pieces.size();
    if (anchoredStart) {
        if (s.compare(0, pieces[0].size(), pieces[0]) != 0) return 0;
        pos = pieces[0].size();
        first = 1;
    }
    // The closing piece is held back for the end test. If the start is anchored too, there are at
    // least two pieces here, so it is never the one already used.
    if (anchoredEnd) --last;
    for (size_t i = first; i < last; ++i) {
        // Taking the leftmost place for each piece is enough, because it leaves the most text for
        // the pieces that follow.
        size_t at = s.find(pieces[i], pos);
        if (at == std::string::npos) return 0;
        pos = at + pieces[i].size();
    }
    if (!anchoredEnd) return 1;
    // The last piece ends the text, after what the earlier pieces used.
    const std::string& tail = pieces.back();
    // The length test stops overlap: "AB*BA" does not match "ABA", since 2 characters are used,
    // the tail needs 2 more and only 3 exist.
    return s.size() >= pos + tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0 ? 1 : 0;
}

PLxStringList* PLxMsgIdFilterGetStringList(const char* text) {
    PLxStringList* list = plxIntlAllocStringList();
    if (!list || !text) return list;
    for (const char* p = text; *p;) {
        p += std::strspn(p, kWordDelims);
        size_t len = std::strcspn(p, kWordDelims);
        if (len == 0) break;
        plxIntlStringListAppend(list, std::string(p, len).c_str());
        p += len;
    }
    return list;
}

PLxBool PLxMsgIdFilterMatchMsgId(PLxStringList* patterns, const char* msgId) {
    if (!patterns || !msgId) return 0;
    for (int32_t i = 0;; ++i) {
        const char* pattern = PLxStringListGetIndex(patterns, i);
        if (!pattern) return 0;
        if (PLxPatternMatch(pattern, msgId)) return 1;
    }
}

void* PLxMsgIdFilterFAllocVars(void) {
    auto* vars = static_cast<PLxMsgIdFilterVars*>(std::calloc(1, sizeof(PLxMsgIdFilterVars)));
    if (!vars) return nullptr;
    vars->mode = strdup(kBlock);
    vars->patterns = PLxMsgIdFilterGetStringList("*W *I");
    vars->lastTimes = plxIntlAllocStringToStringMap();
    if (!vars->mode || !vars->patterns || !vars->lastTimes) {
        PLxMsgIdFilterFFreeVars(vars);
        return nullptr;
    }
    vars->msgIdFormatter = plxIntlGetObject("msgFormatter", "plx_xmlformatter");
    return vars;
}

void PLxMsgIdFilterFFreeVars(void* p) {
    auto* vars = static_cast<PLxMsgIdFilterVars*>(p);
    if (!vars) return;
    std::free(vars->mode);
    plxIntlFreeStringList(vars->patterns);
    plxIntlFreeStringToStringMap(vars->lastTimes);
    plxIntlReleaseObject(vars->msgIdFormatter);
    std::free(vars);
}

void PLxMsgIdFilterFCfgChange(PLxObject* filter, const char* key) {
    PLxMsgIdFilterVars* vars = filterVars(filter);
    if (!vars || !key) return;
    bool own = std::strcmp(key, "mode") == 0 || std::strcmp(key, "msgIds") == 0 ||
               std::strcmp(key, "msgIdRepeatTime") == 0;
    if (!own) {
        PLxBasicObjectFCfgChange(filter, key);
        return;
    }
    PLxBool found = 0;
    char* text = plxIntlGetObjProp(filter, key, &found);
    if (!text) return;
    if (std::strcmp(key, "mode") == 0) {
        // The comparison is exact, including case; any other word leaves the present mode in
        // force.
        if (std::strcmp(text, kBlock) == 0 || std::strcmp(text, kPassThru) == 0) {
            std::free(vars->mode);
            vars->mode = text;
            // The variables now own the text, so the free at the end must see null.
            text = nullptr;
        }
    } else if (std::strcmp(key, "msgIds") == 0) {
        // The new list is built before the old one is freed, so a failed allocation keeps the old
        // patterns.
        PLxStringList* list = PLxMsgIdFilterGetStringList(text);
        if (list) {
            plxIntlFreeStringList(vars->patterns);
            vars->patterns = list;
        }
    } else {
        readInt64(text, &vars->repeatTime);
    }
    std::free(text);
}

PLxBool PLxMsgIdFilterFIsLoggable(PLxObject* filter, PLxEvent* event) {
    PLxMsgIdFilterVars* vars = filterVars(filter);
    if (!vars || !event) return 0;
    char* id = eventMessageId(vars, event);
    // An event without an identifier is matched as an empty text, which a pattern of "*" still
    // matches.
    bool matches = PLxMsgIdFilterMatchMsgId(vars->patterns, id ? id : "") != 0;
    bool pass = std::strcmp(vars->mode, kBlock) == 0 ? !matches : matches;
    // Comes last because it records the time: an event that the patterns stop must not count as
    // having passed.
    if (pass && id && *id && vars->repeatTime > 0)
        pass = outsideRepeatTime(vars, id, PLxGetEventTime(event));
    std::free(id);
    return pass ? 1 : 0;
}

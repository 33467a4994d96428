// The basic formatter: date, source location, problem-data names and the
// bound message on one line.
#include "plxlog/src/PLxBasicFormatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkit.h"
#include "util/nls/vix.h"

namespace {

// Bounds both the locally encoded date and its UTF-8 form.
constexpr size_t kDateMax = 128;

const char* const kProblemDataProps[] = {"organization", "product", "component", "client",
                                         "server"};

// Appends the event property's text and the separator when it exists.
void appendProp(CxStringBuff* buff, PLxEvent* event, const char* name, const char* sep) {
    PLxBool found = 0;
    // The text is a copy owned here. A missing property adds no separator either, so absent fields
    // leave no gap in the line.
    char* text = PLxGetEventProp(event, name, &found);
    if (text) {
        CxStringBuffAppendStr(buff, text);
        CxStringBuffAppendStr(buff, sep);
        std::free(text);
    }
}

void replaceText(char** field, PLxObject* formatter, const char* key) {
    // The formatter owns its cached text, so the old one is freed before the property is read
    // again. A null result is allowed: formatting then falls back to the built-in default.
    std::free(*field);
    *field = plxIntlGetObjProp(formatter, key, nullptr);
}

}  // namespace

// Splits the time into whole seconds for the calendar fields and a remainder for the fraction:
// 1500 gives second 1 and 500 ms. The result is a heap copy the caller frees, or null when the
// time or its text can't be converted.
char* PLxBasicFormatterFormatDate(PLxObject* formatter, int64_t millis) {
    int64_t seconds = millis / 1000;
    int remainder = static_cast<int>(millis % 1000);
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return nullptr;
    // A null formatter is accepted and selects the default layout. A configured format replaces
    // that layout entirely, so milliseconds and zone are then not added.
    const char* format = formatter ? formatter->dateTimeFormat : nullptr;
    char local[kDateMax];
    if (format) {
        size_t len = vix_strftime(nullptr, nullptr, local, sizeof local, format, &tm);
        char utf8[kDateMax];
        // One byte is held back for the NUL written below.
        int n = vix_to_utf8(nullptr, local, static_cast<int>(len), utf8, sizeof utf8 - 1);
        if (n < 0) return nullptr;
        utf8[n] = '\0';
        return strdup(utf8);
    }
    size_t len = std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &tm);
    // Zone from the real offset of that moment, so half-hour and unusual
    // daylight shifts print correctly.
#ifdef _WIN32
    long offset = localOffset_WIN32(tm);
#else
    long offset = tm.tm_gmtoff;
#endif
    // An offset of 19800 s gives 5 hours and 330 % 60 = 30 minutes, printed as +05:30. For -12600
    // s the division gives -3 and -30; the sign is dropped from the minutes because the hours
    // already show it, giving -03:30.
    long hours = offset / 3600;
    long minutes = (offset / 60) % 60;
    if (minutes < 0) minutes = -minutes;
    std::snprintf(local + len, sizeof local - len, ".%.3d%+.2ld:%.2ld", remainder, hours,
                  minutes);
    return strdup(local);
}

// Builds the line in a fixed order: date, source file, function, line number, problem-data
// properties, message. The binding function comes from the formatter's class, so that class
// decides how the message becomes text; without one there is no output.
char* PLxBasicFormatterFFormat(PLxObject* formatter, PLxEvent* event) {
    if (!formatter || !event || plxObjectKind(formatter) != PLX_KIND_FORMATTER) return nullptr;
    PLxBindMsgFn bind = formatter->objClass->bindMsg;
    if (!bind) return nullptr;
    const char* sep = formatter->separator ? formatter->separator : " ";
    CxStringBuff buff{};
    char* date = PLxBasicFormatterFormatDate(formatter, PLxGetEventTime(event));
    if (date) {
        CxStringBuffAppendStr(&buff, date);
        std::free(date);
    }
    // Added even when the date failed, so the line then starts with a separator.
    CxStringBuffAppendStr(&buff, sep);
    appendProp(&buff, event, PLX_PROP_SRCFILE, sep);
    appendProp(&buff, event, PLX_PROP_SRCFUNCTION, sep);
    PLxBool found = 0;
    int32_t line = PLxGetEventPropInt(event, PLX_PROP_SRCLINE, &found);
    if (found) {
        CxStringBuffAppendInt32(&buff, line);
        CxStringBuffAppendStr(&buff, sep);
    }
    for (const char* name : kProblemDataProps) appendProp(&buff, event, name, sep);
    char* text = PLxBindEventMsg(event, bind);
    if (text) {
        CxStringBuffAppendStr(&buff, text);
        std::free(text);
    }
    // Ends the line even when no message text could be bound.
    CxStringBuffAppendChar(&buff, '\n');
    return CxStringBuffTakeStr(&buff);
}

// Null stands for no header; this format consists of event lines alone.
char* PLxBasicFormatterFGetHeader(PLxObject*) { return nullptr; }

char* PLxBasicFormatterFGetTrailer(PLxObject*) { return nullptr; }

// Refreshes the two texts cached in the formatter when their property changes, because formatting
// reads the cached fields and not the properties. Other keys are left to the basic object.
void PLxBasicFormatterFCfgChange(PLxObject* formatter, const char* key) {
    if (!formatter || !key) return;
    if (std::strcmp(key, "separator") == 0)
        replaceText(&formatter->separator, formatter, key);
    else if (std::strcmp(key, "dateTimeFormat") == 0)
        replaceText(&formatter->dateTimeFormat, formatter, key);
    else
        PLxBasicObjectFCfgChange(formatter, key);
}

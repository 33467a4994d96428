// The engine's logging set-up checked before the toolkit takes it: an
// engine never runs with a set-up that gives it no trace.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plxlog/src/util/CxPropList.h"
#include "util/log/CzelLog.h"

namespace {

// Class names are compared with exact case, while levels and switches below ignore case.
const char* const kLoggerClasses[] = {"plx_basiclogger", "plx_pdlogger"};
const char* const kFileHandlerClasses[] = {"plx_filehandler", "plx_multiproc_filehandler"};
const char* const kOtherClasses[] = {"plx_levelfilter", "plx_msgidfilter", "plx_consolehandler",
                                     "plx_basicformatter", "plx_xmlformatter"};
const char* const kLevels[] = {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG_MIN", "DEBUG_MID", "DEBUG_MAX", "ALL"};
const char* const kSwitches[] = {"true", "false", "on", "off"};
// Serves both to trim values and to split listenerNames, so the two agree on what counts as blank.
const char kListenerDelims[] = " \t\r\n\f\v";

// Taking the array by reference lets N be deduced, so a name added to a list needs no count
// changed.
template <size_t N>
bool OneOf(const char* const (&names)[N], const std::string& text, bool caseless) {
    for (const char* name : names)
        if ((caseless ? ::strcasecmp(name, text.c_str()) : std::strcmp(name, text.c_str())) == 0) return true;
    return false;
}

// Null and all-blank text both become empty; the early return also keeps substr from being called
// with npos, which would throw.
std::string Trimmed(const char* text) {
    std::string t = text != nullptr ? text : "";
    const size_t first = t.find_first_not_of(kListenerDelims);
    if (first == std::string::npos) return "";
    return t.substr(first, t.find_last_not_of(kListenerDelims) - first + 1);
}

// Nine digits at most, so the largest value, 999999999, fits a 32-bit long when atol converts it.
// Zero passes here and is refused by the caller.
bool IsCount(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "0644" passes; "644" is too short and "0684" has a digit that is not octal.
bool IsMode(const std::string& text) {
    if (text.size() != 4) return false;
    for (char c : text)
        if (c < '0' || c > '7') return false;
    return true;
}

// Ties the list to a scope, so each return from CheckSetup discards it, a failed read included.
// Pass it by reference: a copy would discard the same entries twice.
struct TProps {
    CxPropList list{};
    ~TProps() { CxPropListDiscard(&list); }
    bool Has(const std::string& key) { return CxPropListHasKey(&list, key.c_str()) != 0; }
    // A missing key and a blank value both come back empty; use Has to tell them apart.
    std::string Get(const std::string& key) {
        PLxBool found = 0;
        return Trimmed(CxPropListPeekStr(&list, key.c_str(), &found));
    }
};

std::string Shown(const std::string& key, const std::string& value) {
    // Caps the value at 64 characters so that an overlong one cannot swamp the message.
    return key + "=" + value.substr(0, 64);
}

// The first property the toolkit would take as something else, or that
// would leave the engine's logger without its trace file.
std::string CheckProperties(TProps& props, const std::string& file) {
    // First pass: judge each entry on its own, whichever object it belongs to. The checks after
    // the loop then follow the chain from the logger to its file handler.
    for (int32_t i = 0; i < props.list.count; ++i) {
        const CxPropEntry& entry = props.list.entries[i];
        const std::string key = entry.key != nullptr ? entry.key : "";
        const std::string value = Trimmed(entry.value);
        // The last dot separates the property, so "a.b.level" is checked as "level". Keys such as
        // "level", ".level" and "file." are refused.
        const size_t dot = key.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == key.size())
            return "the logging set-up " + file + " holds \"" + key.substr(0, 64) +
                   "\", which is no object.property=value line";
        const std::string property = key.substr(dot + 1);
        // Stays empty when the value is acceptable. A property name not listed below passes
        // unchecked, so a misspelt one is not reported here.
        std::string allowed;
        if (property == "className") {
            if (!OneOf(kLoggerClasses, value, false) && !OneOf(kFileHandlerClasses, value, false) &&
                !OneOf(kOtherClasses, value, false))
                allowed = "a class of the logging toolkit (plx_basiclogger, plx_filehandler, ...)";
        } else if (property == "level") {
            if (!OneOf(kLevels, value, true))
                allowed = "a level (OFF, FATAL, ERROR, WARN, INFO, DEBUG_MIN, DEBUG_MID, DEBUG_MAX, ALL)";
        } else if (property == "maxFileSize" || property == "maxFileBytes" || property == "maxFiles") {
            // IsCount runs first, so atol sees nothing but digits.
            if (!IsCount(value) || std::atol(value.c_str()) < 1) allowed = "a count above 0";
        } else if (property == "filePermission" || property == "dirPermission") {
            if (!IsMode(value)) allowed = "four octal digits, such as 0644";
        } else if (property == "appending" || property == "logging") {
            if (!OneOf(kSwitches, value, true)) allowed = "true, false, on or off";
        }
        if (!allowed.empty())
            return "the logging property " + Shown(key, value) + " in " + file + " is not " + allowed;
    }
    const std::string logger = "respengine";
    if (!props.Has(logger + ".className"))
        return "the logging set-up " + file + " defines no logger respengine (respengine.className)";
    // Presence alone is not enough: a handler or formatter class is valid in the first pass but
    // cannot serve as the logger.
    if (!OneOf(kLoggerClasses, props.Get(logger + ".className"), false))
        return "the logging property " + Shown(logger + ".className", props.Get(logger + ".className")) + " in " +
               file + " is no logger class (plx_basiclogger, plx_pdlogger)";
    // The engine points the handler "file" at its trace.
    const std::string names = " " + props.Get(logger + ".listenerNames") + " ";
    bool file_listed = false;
    size_t at = 0;
    // The blanks added around names guarantee a delimiter after the last name, so end is never
    // npos. For "file con" the text is " file con ": at 1 and end 5 give "file", at 6 and end 9
    // give "con", and the next search ends the loop.
    while ((at = names.find_first_not_of(kListenerDelims, at)) != std::string::npos) {
        const size_t end = names.find_first_of(kListenerDelims, at);
        const std::string name = names.substr(at, end - at);
        at = end;
        if (!props.Has(name + ".className"))
            return "the logging set-up " + file + " names the listener " + name.substr(0, 64) +
                   " of respengine but defines no " + name.substr(0, 64) + ".className";
        // Exact match, because InitLibLog fetches its handler under this very name.
        if (name == "file") file_listed = true;
    }
    if (!file_listed)
        return "the logger respengine of " + file + " has no listener file (respengine.listenerNames=file), " +
               "so the engine would write no trace";
    // The loop has shown that file.className exists; this makes sure it is a class that writes to
    // a file, not a console handler, say.
    if (!OneOf(kFileHandlerClasses, props.Get("file.className"), false))
        return "the logging property " + Shown("file.className", props.Get("file.className")) + " in " + file +
               " is no file handler (plx_filehandler, plx_multiproc_filehandler)";
    return "";
}

}  // namespace

// An empty result means accepted. InitLibLog calls this before it clears the current state, so a
// refused file leaves the running set-up as it was.
std::string CzelLog::CheckSetup(const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return "cannot read the logging set-up " + file + ": " + std::strerror(errno);
    // Opening is not proof of readability: on Linux a directory opens with "rb" and fails at the
    // first read. One byte also reveals an empty file.
    const int byte = std::fgetc(in);
    // Saved before fclose, which may change errno.
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error != 0) return "cannot read the logging set-up " + file + ": " + std::strerror(error);
    if (byte == EOF) return "the logging set-up " + file + " is empty";
    TProps props;
    if (!CxPropListRead(file.c_str(), &props.list))
        return "the logging set-up " + file + " is no properties file (a line that is no key=value property)";
    // Reached once the file has parsed, so messages from here on concern its content.
    return CheckProperties(props, file);
}

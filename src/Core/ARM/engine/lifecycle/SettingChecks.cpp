// Settings checked before the engine starts: a value out of its type or
// range refuses the start instead of being taken as something else.
#include "engine/lifecycle/SettingChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "engine/settings/CCLIParamValidator.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CfgFile.h"
#include "util/log/CzelLog.h"
#include "util/log/VAKTLog.h"
#include "util/vakttime/VaktTime.h"

namespace {

// The limits in this text are written by hand: the 255 is enforced in ParseParameters, the 65535
// in IsPort, and the STSL= range by the parameter table. A change there has to be repeated here.
const char kUsageText[] =
    "usage: respengine HN=<host> RD=<root directory> MS=<32 hex digits> MA=<32 hex digits>\n"
    "                  ICU_DATA=<directory> [PN=<port>] [NOAGGPERSIST] [NOINSTPERSIST] [STSL=<level>]\n"
    "  HN=        the host name the engine reports (1 to 255 characters)\n"
    "  RD=        the root directory; it holds wvd/, and config/respengine-logging.properties\n"
    "             lies beside it\n"
    "  MS=, MA=   the management server's and the management agent's UUID, 32 hex digits each\n"
    "  ICU_DATA=  the directory of the ICU data, handed to the client libraries\n"
    "  PN=        the port (1 to 65535) of a listener on 127.0.0.1 told of the engine's events;\n"
    "             0 for none\n"
    "  NOAGGPERSIST, NOINSTPERSIST  write no aggregate or no instance records to disk\n"
    "  STSL=      the level (0 to 10) of transaction strings kept with the records\n"
    "Exit statuses are listed in the README (0 after a stop, the signal number after a signal).\n";

bool StartsWith(const char* arg, const char* prefix) {
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

// The usual form with hyphens is refused, because "-" is no hex digit. The cast is needed since
// isxdigit is undefined for negative char values.
bool IsHexUUID(const char* text) {
    size_t n = 0;
    for (; text[n] != '\0'; ++n)
        if (!std::isxdigit(static_cast<unsigned char>(text[n]))) return false;
    return n == 32;
}

// Refuses an empty name, blanks, control characters and DEL; bytes from 0x80 up pass. The length
// is not tested here, as ParseParameters has already limited it.
bool IsHostName(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// Decimal digits only, 0 to 65535.
bool IsPort(const char* text) {
    // Five characters at most keep atol far from overflow: "65536" gets through to the last test
    // and fails there, "123456" fails here. Leading zeros are accepted, signs are not.
    if (*text == '\0' || std::strlen(text) > 5) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return std::atol(text) <= 65535;
}

// stat follows symbolic links, so a link to a directory is accepted.
bool IsDirectory(const char* path) {
    struct stat st;
    return *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// What a row of the parameter table takes, for the reason of a refusal.
std::string Allowed(const TCLIParamDescriptor& row) {
    // Words the limits from the same table row the validator is asked about, so the message
    // follows the table when a limit changes.
    const TCLIParamLimits& l = row.limits;
    switch (l.kind) {
    case PARAM_NUMBER:
        return "a number from " + std::to_string(l.min) + " to " + std::to_string(l.max);
    case PARAM_TIME: {
        char text[64];
        // Minutes are padded to two digits, so 0 hours and 5 minutes read "0:05".
        std::snprintf(text, sizeof text, "a time from %d:%02d to %d:%02d", l.minHours, l.minMinutes, l.maxHours,
                      l.maxMinutes);
        return text;
    }
    case PARAM_STRING:
    case PARAM_MULTISTRING: {
        std::string texts = l.kind == PARAM_STRING ? "one of" : "pieces joined by \".\" of";
        // Lists the permitted texts separated by commas, and at most 16 of them.
        for (int i = 0; i < l.count && i < 16; ++i) texts += std::string(i == 0 ? " " : ", ") + l.texts[i];
        return texts;
    }
    case PARAM_FREE:
        break;
    }
    return "any text";
}

// Fills the reason, logs it and returns the code in one step, so a check can end with a single
// return. It uses VAKTLog because the command line is checked before CzelLog::InitLibLog runs.
long Bad(std::string& reason, const std::string& text) {
    reason = text;
    VAKTLog(127, 1, "main: ERROR: %s, the engine does not start.", text.c_str());
    return ENGINE_BAD_SETTING;
}

}  // namespace

// Looks at every argument, not just the first, and wants the whole word; argv[0] is left out.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0))
            return true;
    return false;
}

void PrintUsage(std::FILE* out) { std::fputs(kUsageText, out); }

// Reads argv again after ParseParameters and changes no setting. The first bad value ends the
// check, and reason is written only then. Each branch joins the prefix with the failed test, so a
// good value simply falls through to the next argument.
long CheckCommandLineValues(int argc, char** argv, std::string& reason) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;
        // Cut to 64 characters so that an overlong argument cannot flood the terminal or the log.
        const std::string shown = "the argument " + std::string(arg).substr(0, 64);
        if (StartsWith(arg, "HN=") && !IsHostName(arg + 3)) {
            return Bad(reason, shown + " is no host name (1 to 255 characters, no blanks)");
        } else if (StartsWith(arg, "RD=") && arg[3] == '\0') {
            return Bad(reason, shown + " names no root directory");
        } else if ((StartsWith(arg, "MS=") || StartsWith(arg, "MA=")) && !IsHexUUID(arg + 3)) {
            return Bad(reason, shown + " is no UUID of 32 hexadecimal digits");
        } else if (StartsWith(arg, "PN=") && !IsPort(arg + 3)) {
            // Stricter than the parser, whose atol takes PN=80x as port 80; here the "x" gets it
            // refused.
            return Bad(reason, shown + " is no port (0 for none, or 1 to 65535)");
        } else if (StartsWith(arg, "ICU_DATA=") && !IsDirectory(arg + 9)) {
            return Bad(reason, shown + " names no directory");
        } else if (StartsWith(arg, "STSL=")) {
            // The row number is checked against the table before it is used as an index. Without a
            // row for this key every STSL= value is refused, and the message says just "a number".
            const int row = CCLIParamValidator::FindProperty("SaveTransStringsLevel");
            if (row < 0 || row >= CCLIParamValidator::kRows ||
                CCLIParamValidator().Validate("SaveTransStringsLevel", arg + 5) != 0)
                return Bad(reason, shown + " is no transaction-string level (" +
                                       (row >= 0 && row < CCLIParamValidator::kRows
                                            ? Allowed(CCLIParamValidator::VParameters[row])
                                            : std::string("a number")) +
                                       ")");
        }
    }
    return 0;
}

// A property file is text: one that cannot be read, or holds a NUL byte, is
// none, and the engine would write its defaults over it. It is moved aside
// first, so that nothing of it is lost, and the operator is told.
static void SetAsideUnreadable(const std::string& file) {
    // Stays empty as long as the file is fine; any text in it ends the read loop and becomes the
    // reason shown to the operator.
    std::string why;
    // With O_NOFOLLOW a property file that is itself a symbolic link fails to open and is treated
    // as unreadable.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        char chunk[4096];
        ssize_t n;
        // Reads to the end of the file or the first problem. An interrupted read (EINTR) leaves
        // the reason empty, so the loop just tries again.
        while (why.empty() && (n = ::read(fd, chunk, sizeof chunk)) != 0) {
            if (n < 0) {
                if (errno != EINTR) why = std::strerror(errno);
            } else if (std::memchr(chunk, '\0', static_cast<size_t>(n)) != nullptr) {
                why = "it is no text";
            }
        }
        ::close(fd);
    }
    if (why.empty()) return;
    // The time in seconds keeps copies from different starts apart, and the copy stays in the same
    // directory, so the rename moves no data.
    const std::string copy = file + ".unreadable-" + std::to_string(static_cast<long long>(vakt_time(nullptr)));
    // A failed rename is reported but does not stop the start; the function has no result the
    // caller could act on.
    if (::rename(file.c_str(), copy.c_str()) != 0) {
        std::fprintf(stderr, "respengine: warning: %s cannot be read (%s) and cannot be set aside (%s)\n",
                     file.c_str(), why.c_str(), std::strerror(errno));
        CzelLog::LogMsg(127, 1, "main: ERROR: %s cannot be read (%s) and cannot be set aside.", file.c_str(),
                        why.c_str());
        return;
    }
    std::fprintf(stderr, "respengine: warning: %s cannot be read (%s): kept as %s, the defaults written in its place\n",
                 file.c_str(), why.c_str(), copy.c_str());
    CzelLog::LogMsg(127, 1, "main: WARNING: %s cannot be read (%s): kept as %s, the defaults written in its place.",
                    file.c_str(), why.c_str(), copy.c_str());
}

// Builds the path from the root in CEUInfo, so RD= must have been parsed. A root of "/opt/x" gets
// its missing "/" and gives "/opt/x/wvd/" followed by the file name; an empty root gives a
// relative path.
static std::string PropertyFilePath() {
    std::vector<char> root(CEUInfo::GetQdfDirLength() + 2u, '\0');
    CEUInfo::GetQdfDir(root.data(), static_cast<int>(root.size()));
    std::string file = root.data();
    if (!file.empty() && file.back() != '/') file += '/';
    return file + "wvd/" + CEUInfo::GetPropertyFileName();
}

void SetAsideUnreadablePropertyFile() {
    const std::string file = PropertyFilePath();
    struct stat st;
    // A file that does not exist is left to LoadEngineInternals, which writes the defaults.
    if (::stat(file.c_str(), &st) == 0) SetAsideUnreadable(file);
}

// Goes through the parameter table rather than the file, so a key in the file that has no row in
// the table is not looked at. It changes nothing in the file and stops at the first value outside
// its limits.
long CheckPropertyFileValues(std::string& reason) {
    const std::string file = PropertyFilePath();
    struct stat st;
    // Without a file there is nothing to refuse: a first start passes.
    if (::stat(file.c_str(), &st) != 0) return 0;
    for (int i = 0; i < CCLIParamValidator::kRows; ++i) {
        const TCLIParamDescriptor& row = CCLIParamValidator::VParameters[i];
        // An older agent's version keys are brought up to date, not refused.
        if (std::strcmp(row.key, "AgentVersion") == 0 || std::strcmp(row.key, "AgentBuildNumber") == 0) continue;
        char value[1024];
        // A key that cannot be read is skipped, since only a value that is present can be wrong.
        if (CFG_GetValue(file.c_str(), row.section, row.key, value, sizeof value) != 0) continue;
        if (CCLIParamValidator().Validate(row.key, row.section, value) == 0) continue;
        // Names key, value, section, file and the permitted range, so the operator can correct the
        // entry from this one line.
        reason = "the setting " + std::string(row.key) + "=" + std::string(value).substr(0, 64) + " of [" +
                 row.section + "] in " + file + " is not " + Allowed(row);
        CzelLog::LogMsg(127, 1, "main: ERROR: %s, the engine does not start.", reason.c_str());
        return ENGINE_BAD_SETTING;
    }
    return 0;
}

/*
 * Works out where logs go and prepares that directory. findCommonLogDir asks
 * getLogPropertiesCommonLogDir, which sizes the properties file, reads it whole, has parseLogProps
 * pick out the value and appends the fixed trailer; if a step fails, the built-in default is used.
 * The result ends in a slash, which agentLogFilePath relies on when it joins names. Return values
 * differ: checkForPropInLogFile gives 0 for a match, while the other int helpers give 1 for
 * success.
 */
#include "util/log/CommonLogDir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/classlib/IPC/CIPCUtils.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "util/log/VAKTSysRoot.h"
#include "util/vix_util/vix_util.h"

namespace {

constexpr size_t kMaxDir = 1023;
constexpr int kAgentSize = 1025;
constexpr int kLineChunk = 1024;

// Trims in place, tail first. A text made up wholly of these characters is already empty when the
// lead is measured, so nothing is moved.
void trimChars(char* text, const char* chars)
{
    if (text == nullptr) {
        return;
    }
    size_t len = strlen(text);
    while (len > 0 && strchr(chars, text[len - 1]) != nullptr) {
        text[--len] = '\0';
    }
    size_t lead = strspn(text, chars);
    if (lead > 0) {
        // The extra 1 carries the terminator along.
        memmove(text, text + lead, len - lead + 1);
    }
}

// Copy of at most size - 1 characters, always terminated.
void copyBounded(char* out, int size, const char* text)
{
    if (out == nullptr || size < 1) {
        return;
    }
    snprintf(out, static_cast<size_t>(size), "%s", text);
}

}  // namespace

void EnsureLogsDirExists(const char* directory)
{
    if (directory == nullptr) {
        return;
    }
    char dir[kMaxDir + 1];
    // NormalizePath works in place, so it gets a local copy and the caller's text stays untouched.
    copyBounded(dir, sizeof dir, directory);
    CzelPathUtil::NormalizePath(dir, PATH_STYLE_NATIVE);
    size_t len = strlen(dir);
    // Drops one trailing slash. The root "/" becomes empty, and the next test then skips it.
    if (len > 0 && dir[len - 1] == '/') {
        dir[len - 1] = '\0';
    }
    if (dir[0] != '\0' && VAKTCheckFileExistence(dir) != 0) {
        VAKTCreateDir(dir);
    }
}

void cleanupPropValue(char* text)
{
    trimChars(text, " =\r\n");
}

int checkForPropInLogFile(const char* file, const char* key, char* value)
{
    if (file == nullptr || key == nullptr) {
        return 1;
    }
    FILE* in = utf8_fopen(file, "r");
    if (in == nullptr) {
        return 1;
    }
    size_t keyLen = strlen(key);
    char line[kLineChunk];
    int rc = 1;
    while (fgets(line, sizeof line, in) != nullptr) {
        // This is a prefix match: key "dir" also accepts "dirs=/a" and yields "s=/a". Include the
        // separator in the key to rule that out.
        if (strncmp(line, key, keyLen) == 0) {
            if (value != nullptr) {
                // The rest of a line plus its terminator is at most 1,024 bytes, which is why
                // value must hold that many.
                memmove(value, line + keyLen, strlen(line + keyLen) + 1);
                cleanupPropValue(value);
            }
            rc = 0;
            break;
        }
    }
    fclose(in);
    return rc;
}

void findCommonLogDir(char* out, int size)
{
    if (out == nullptr || size < 1) {
        return;
    }
    std::string props = VAKTSysRootPath(LOG_PROPS_FS);
    // A failed lookup may have left text in out; the default overwrites it.
    if (getLogPropertiesCommonLogDir(props.c_str(), out, size) == 0) {
        copyBounded(out, size, VAKTSysRootPath(DEFAULT_LOGFILE_DIR).c_str());
    }
}

std::string agentLogFilePath(const std::string& logDir, const char* fileName)
{
    if (isMultiAgent()) {
        char agent[kAgentSize];
        getMultiAgentName(agent, sizeof agent);
        // No separator is added after logDir: "/l/" with agent "a1" and file "t.log" gives
        // "/l/a1/t.log".
        return logDir + agent + "/" + fileName;
    }
    return logDir + fileName;
}

int getLogPropertiesCommonLogDir(const char* file, char* out, int size)
{
    if (out == nullptr || size < 2) {
        return 0;
    }
    long fileSize = 0;
    if (fileExists(file, &fileSize) == 0 || fileSize <= 0) {
        return 0;
    }
    char* content = nullptr;
    if (readFile(file, fileSize, &content) == 0) {
        return 0;
    }
    int found = parseLogProps(content, fileSize, out, size);
    free(content);
    // An empty value would name a directory under "/": use the default.
    if (found == 0 || out[0] == '\0') {
        return 0;
    }
    // A directory cut to fit would be another directory: one that does not
    // fit whole with its slash and trailer is unusable, as an empty one is.
    size_t len = strlen(out);
    bool slash = out[len - 1] != '/';
    // Must come before the appends below, which do not check bounds. For "/opt/log" the sum is 8 +
    // 1 for the slash + 9 for the trailer + 1 for the terminator, so size must be at least 19.
    if (len + (slash ? 1 : 0) + strlen(LOGDIR_TRAILER) + 1 > static_cast<size_t>(size)) {
        return 0;
    }
    if (slash) {
        ensureEndsWithSlash(out);
    }
    strcat(out, LOGDIR_TRAILER);
    return 1;
}

int parseLogProps(const char* content, long length, char* out, int size)
{
    if (content == nullptr || out == nullptr || size < 1 || length <= 0) {
        return 0;
    }
    // The text ends at the first NUL, even when length reaches further.
    const std::string text(content, strnlen(content, static_cast<size_t>(length)));
    const std::string key = COMMON_LOGDIR_KEY;
    size_t at = text.find(key);
    // Skips occurrences with a '#' directly before the key, so a commented-out setting gives way
    // to a later active one.
    while (at != std::string::npos && at > 0 && text[at - 1] == '#') {
        at = text.find(key, at + 1);
    }
    if (at == std::string::npos) {
        return 0;
    }
    // One separator character, whatever it is, follows the key.
    size_t valueAt = at + key.size() + 1;
    // When the key ends the text, valueAt lies past its end and substr would throw; the value is
    // then empty.
    std::string value = valueAt < text.size() ? text.substr(valueAt) : "";
    value.resize(strcspn(value.c_str(), "\r\n"));
    std::vector<char> line(value.begin(), value.end());
    line.push_back('\0');
    // Handles spaces around the '=': in "key = /a" the space counts as the separator, "= /a"
    // remains, and trimming leaves "/a".
    trimString(line.data());
    if (strlen(line.data()) + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';  // cut, it would name another directory
        // Still reports the key as found; getLogPropertiesCommonLogDir treats the empty text as
        // unusable and the default applies.
        return 1;
    }
    copyBounded(out, size, line.data());
    return 1;
}

// Succeeds for whatever utf8_stat can query, directories included; size may be null.
int fileExists(const char* path, long* size)
{
    struct stat st {};
    if (path == nullptr || utf8_stat(path, &st) != 0) {
        return 0;
    }
    if (size != nullptr) {
        *size = static_cast<long>(st.st_size);
    }
    return 1;
}

int readFile(const char* path, long size, char** content)
{
    if (content == nullptr) {
        return 0;
    }
    *content = nullptr;
    if (path == nullptr || size < 0) {
        return 0;
    }
    FILE* in = utf8_fopen(path, "rb");
    if (in == nullptr) {
        return 0;
    }
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    // The read is skipped when malloc fails, so the file is closed in one place for both outcomes.
    size_t got = buffer != nullptr ? fread(buffer, 1, static_cast<size_t>(size), in) : 0;
    fclose(in);
    // A file that shrank after it was measured fails here; one that grew yields its first size
    // bytes.
    if (buffer == nullptr || got != static_cast<size_t>(size)) {
        free(buffer);
        return 0;
    }
    buffer[size] = '\0';
    *content = buffer;
    return 1;
}

void clipLine(char* text)
{
    if (text != nullptr) {
        // Without a line break strcspn gives the full length, and the write just replaces the
        // terminator.
        text[strcspn(text, "\r\n")] = '\0';
    }
}

void trimString(char* text)
{
    trimChars(text, " =\t\r\n");
}

void ensureEndsWithSlash(char* path)
{
    if (path == nullptr) {
        return;
    }
    size_t len = strlen(path);
    // An empty path becomes "/", which is why getLogPropertiesCommonLogDir rejects an empty value
    // before it gets this far.
    if (len == 0 || path[len - 1] != '/') {
        path[len] = '/';
        path[len + 1] = '\0';
    }
}

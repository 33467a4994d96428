// The product's common log directory, taken from the installation's common
// logging properties file, and the small text and file helpers it needs.
#ifndef COMMONLOGDIR_H
#define COMMONLOGDIR_H

#include <string>

#define LOG_PROPS_FS "/etc/norvale/kestrana/common/cfg/log.properties"
#define COMMON_LOGDIR_KEY "kestrana_common_dir"
#define LOGDIR_TRAILER "KQX/logs/"
#define DEFAULT_LOGFILE_DIR "/var/norvale/kestrana/common/KQX/logs/"

// Creates the directory and its missing parents.
void EnsureLogsDirExists(const char* directory);
void cleanupPropValue(char* text);
// 0 when a line of the file begins with key; its cleaned rest goes to
// value (which holds 1,024 bytes) when given. 1 otherwise.
int checkForPropInLogFile(const char* file, const char* key, char* value);
// The common log directory, ending in '/', at most size - 1 characters.
void findCommonLogDir(char* out, int size);
// A trace file of this agent: in the ARM_AGENT_PREFIX subfolder of the
// common log directory when several agents share the host.
std::string agentLogFilePath(const std::string& logDir, const char* fileName);
int getLogPropertiesCommonLogDir(const char* file, char* out, int size);
int parseLogProps(const char* content, long length, char* out, int size);
int fileExists(const char* path, long* size);
// 1 with a new zero-terminated buffer (free()) of exactly size bytes.
int readFile(const char* path, long size, char** content);
void clipLine(char* text);
void trimString(char* text);
// The path needs room for one more character.
void ensureEndsWithSlash(char* path);

#endif

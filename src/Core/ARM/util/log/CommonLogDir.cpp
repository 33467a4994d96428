#include "CommonLogDir.h"

void EnsureLogsDirExists(const char*) {}
void cleanupPropValue(char*) {}
int checkForPropInLogFile(const char*, const char*, char*) { return 1; }
void findCommonLogDir(char* out, int size) { if (out && size > 0) *out = 0; }
int getLogPropertiesCommonLogDir(const char*, char*, int) { return 0; }
int parseLogProps(const char*, long, char*, int) { return 0; }
int fileExists(const char*, long*) { return 0; }
int readFile(const char*, long, char** content) { if (content) *content = nullptr; return 0; }
void clipLine(char*) {}
void trimString(char*) {}
void ensureEndsWithSlash(char*) {}

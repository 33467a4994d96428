/*
 * Local code set, UTF-8 system-call wrappers, multibyte walking and path
 * utilities.  The engine keeps its strings in UTF-8; what the operating
 * system sees (paths, environment, command lines) is in the local code set.
 * New strings returned here are heap blocks released with free().
 */
#ifndef VIX_UTIL_H
#define VIX_UTIL_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/nls/vix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local code set. */
void init_cs_to_utf8(void);
vix_cs_t* get_local_cs(void);
int utf8_to_local_cs(const char* text, char** out);
int local_cs_to_utf8(const char* text, char** out);
char* FromUtf8ToMBCS(const char* text);
char* FromMBCSToUtf8(const char* text);
/* FromUtf8ToMBCS for names the system acts on: null (errno EILSEQ) when the
   text does not convert whole (a bad or cut sequence, a character the local
   code set lacks), since the converted name would be another one. */
char* FromUtf8ToMBCSWhole(const char* text);

/* UTF-8 system-call wrappers. */
int utf8_open(const char* path, int flags, int mode);
FILE* utf8_fopen(const char* path, const char* mode);
int utf8_stat(const char* path, struct stat* st);
int utf8_mkdir(const char* path, mode_t mode);
int utf8_chdir(const char* path);
int utf8_remove(const char* path);
int utf8_system(const char* command);
int utf8_execvp(const char* file, char* const argv[]);
char* utf8_getcwd(char* buf, int size);
/* Copies at most size - 1 bytes of the UTF-8 value and a terminator;
   returns the value's full length + 1, or -1 when unset. */
int utf8_getenv(const char* name, char* buf, int size);
int utf8_getenv_bufflen(const char* name);

/* Multibyte walking. */
char* JVX_NextChar(vix_cs_t* cs, const char* p);
char* JVX_GetChar(vix_cs_t* cs, const char* s, int n);
int JVX_MBCSStrLength(vix_cs_t* cs, const char* s);

/* Paths. */
char* ToUnixPath(char* path);
char* ToDosPath(char* path);
char* ToNativePath(char* path);
void VAKTCreateDir(const char* path);
void Utf8_VAKTCreateDir(const char* path);
char* VAKTGetFileDir(char* path);
int VAKTCheckFileExistence(const char* path);
int setWorkingDir(const char* dir);
char* getWorkingDir(void);

#ifdef __cplusplus
}
#endif

#endif /* VIX_UTIL_H */

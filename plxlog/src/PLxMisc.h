// Null-tolerant memory and string functions, text joining and the report
// of platform errors.
#ifndef PLXMISC_H
#define PLXMISC_H

#include <cstddef>
#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

extern "C" {

void* QusMemoryMalloc(size_t size);
void* QusMemoryCalloc(size_t count, size_t size);
void* QusMemoryRealloc(void* pointer, size_t size);
void QusMemoryFree(void* pointer);

// A null a gives 1, else a null b gives -1.
int QusStringICmp(const char* a, const char* b);
int QusStringNICmp(const char* a, const char* b, size_t n);
int QusStringCmp(const char* a, const char* b);
int QusStringNCmp(const char* a, const char* b, size_t n);
char* QusStringCat(char* dst, const char* src);
char* QusStringNCat(char* dst, const char* src, size_t n);
char* QusStringCpy(char* dst, const char* src);
char* QusStringNCpy(char* dst, const char* src, size_t n);
char* QusStringChr(const char* s, int c);
char* QusStringRChr(const char* s, int c);
char* QusStringStr(const char* s, const char* t);
char* QusStringStrpbrk(const char* s, const char* set);
size_t QusStringStrcspn(const char* s, const char* reject);
size_t QusStringStrspn(const char* s, const char* accept);
char* QusStringDup(const char* s);
size_t QusStringLen(const char* s);
// Bounded: writes at most size bytes, always terminated; the length the
// whole text needs, or -1.
int QusStringSprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Non-null entries joined with the separator; "" for count <= 0.
char* PLxStrACat(int32_t count, const char* const* texts, const char* separator);

// Logs a platform failure at WARN through the toolkit's error logger.
void PLxReportPlatformErr(CxStatus status);

}  // extern "C"

#endif

/*
 * vix: national-language support.
 *
 * Code-set objects and conversions between the local code set, UTF-8 and
 * UCS-2, wide-character and multibyte string functions, locale names,
 * locale-aware time formatting and message catalogs.
 *
 * UCS-2 text is a sequence of uint16_t units in host byte order, ended by
 * a zero unit; its lengths and sizes count units.  All other lengths count
 * bytes.  A negative input length means "terminated by a zero".
 * A null code-set object stands for the default code set.
 */
#ifndef VIX_H
#define VIX_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- code-set objects ------------------------------------------------ */

/* Converter families (the `type` field of a code-set object). */
enum {
    VIX_CS_ASCII_SBCS = 1,
    VIX_CS_ASCII_DBCS = 2,
    VIX_CS_ASCII_MBCS = 3,
    VIX_CS_EBCDIC_DBCS = 4,
    VIX_CS_UTF8 = 6,
    VIX_CS_EBCDIC_SBCS = 8,
    VIX_CS_OS = 9,
    VIX_CS_GB18030 = 10
};

/* Converter results. */
enum {
    VIX_CONV_OK = 0,        /* input consumed (or flush) */
    VIX_CONV_OUTFULL = 1,   /* no room for the next character */
    VIX_CONV_INCOMPLETE = 2 /* input ends inside a character */
};

typedef struct vix_cs {
    unsigned char* table;   /* whole table file image, owned; null for UTF-8/OS */
    uint16_t type;          /* converter family */
    unsigned char from_state; /* shift state into this code set */
    unsigned char to_state;   /* shift state out of this code set */
    uint16_t subs;          /* substitution count (never incremented) */
    uint32_t table_size;    /* bytes of the table image, 0 without table */
} vix_cs_t;

extern const char vix_version[];      /* "VIX Version 1.7.2" */
extern vix_cs_t* const utf8_cs;       /* built-in UTF-8 object, never freed */
extern vix_cs_t* const os_cs;         /* built-in OS (byte pass-through) object */

vix_cs_t* vix_cs_new(const char* name);
vix_cs_t* cs_new(const char* canonical_name);
int vix_cs_free(vix_cs_t* cs);
unsigned char* vix_cs_table(vix_cs_t* cs, uint32_t* size);
int vix_set_def_cs(vix_cs_t* cs);
vix_cs_t* vix_get_def_cs(void);
const char* vix_get_cs_name(vix_cs_t* cs);
int vix_init(void);
int vix_uninit(void);
int vix_os_cs_name(char* out, int size);
int get_table_name(const char* name, char* out, int size);
int get_alias_name(char* name, int size);
int vix_set_nlspath(const char* templ);
const char* vix_get_nlspath(void);
int vix_set_dir(const char* dir);
const char* vix_get_dir(void);

/* Code-set table files. */
unsigned char* cs_find_table(const char* name, uint32_t* size);
unsigned char* cs_load_table(const char* prefix, const char* name, uint32_t* size);

/* ---- conversions ----------------------------------------------------- */

int vix_to_utf8(vix_cs_t* cs, const char* in, int len, char* out, int size);
int vix_from_utf8(vix_cs_t* cs, const char* in, int len, char* out, int size);
int vix_to_ucs2(vix_cs_t* cs, const char* in, int len, uint16_t* out, int size);
int vix_from_ucs2(vix_cs_t* cs, const uint16_t* in, int len, char* out, int size);

int vix_to_ucs2_r(vix_cs_t* cs, const char** in, int* inleft, uint16_t** out, int* outleft);
int vix_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, int* inleft, char** out, int* outleft);
int vix_to_utf8_r(vix_cs_t* cs, const char** in, int* inleft, char** out, int* outleft);
int vix_from_utf8_r(vix_cs_t* cs, const char** in, int* inleft, char** out, int* outleft);

char* vix_fromu_alloc(vix_cs_t* cs, const char* in, int len, int* outlen);
char* vix_tou_alloc(vix_cs_t* cs, const char* in, int len, int* outlen);
void vix_free(void* block);
char* vix_s2u(vix_cs_t* cs, const char* text, char** buf);
char* vix_u2s(vix_cs_t* cs, const char* text, char** buf);
char* vix_strconv(vix_cs_t* from, vix_cs_t* to, const char* text, char** buf);
int vix_check_subs(vix_cs_t* cs);

/* ---- locales --------------------------------------------------------- */

typedef struct vix_loc {
    char name[32]; /* canonical locale name */
} vix_loc_t;

int vix_os_lang_name(char* out, int size);
int vix_canonical_loc(const char* name, char* out, int size);
int vix_canonical_lang(const char* name, char* out, int size);
const char* vix_setlocale(int category, const char* name);
vix_loc_t* vix_loc_new(const char* name);
int vix_loc_free(vix_loc_t* loc);
size_t vix_strftime(vix_cs_t* cs, vix_loc_t* loc, char* out, size_t size,
                    const char* format, const struct tm* tm);
const char* vix_strptime(vix_cs_t* cs, vix_loc_t* loc, const char* text,
                         const char* format, struct tm* tm);

/* ---- case mapping and comparison ------------------------------------- */

uint16_t vix_towupper(vix_loc_t* loc, uint16_t c);
uint16_t vix_towlower(vix_loc_t* loc, uint16_t c);
uint16_t* vix_wcsupper(vix_loc_t* loc, uint16_t* text);
uint16_t* vix_wcslower(vix_loc_t* loc, uint16_t* text);
char* vix_strupper(vix_cs_t* cs, vix_loc_t* loc, char* text);
char* vix_strlower(vix_cs_t* cs, vix_loc_t* loc, char* text);
int vix_wcsicmp(vix_cs_t* cs, vix_loc_t* loc, const uint16_t* a, const uint16_t* b);
int vix_wcsnicmp(vix_loc_t* loc, const uint16_t* a, const uint16_t* b, size_t n);
int vix_stricmp(vix_cs_t* cs, vix_loc_t* loc, const char* a, const char* b);
int vix_strnicmp(vix_cs_t* cs, vix_loc_t* loc, const char* a, const char* b, size_t n);

/* ---- single characters and whole strings ----------------------------- */

int vix_wctomb(vix_cs_t* cs, char* out, uint16_t wc);
/* Converts the character at text (a surrogate pair is one character) into
   out (size bytes); the bytes written, or -1. *units gets the units used. */
int vix_wcchartomb(vix_cs_t* cs, char* out, int size, const uint16_t* text, int* units);
int vix_mbtowc(vix_cs_t* cs, uint16_t* out, const char* s, int n);
int vix_mblen(vix_cs_t* cs, const char* s, int n);
/* Bytes of the whole character at s within n bytes; unlike vix_mblen a
   character outside the 16-bit range (a surrogate pair) is one character.
   0 at the terminator, -1 for an invalid or incomplete character. */
int vix_mbcharlen(vix_cs_t* cs, const char* s, int n);
int vix_mbstowcs(vix_cs_t* cs, uint16_t* out, const char* s, int n);
int vix_wcstombs(vix_cs_t* cs, char* out, const uint16_t* s, int n);

/* ---- multibyte string functions -------------------------------------- */

char* vix_strncpy(vix_cs_t* cs, char* dst, const char* src, int n);
char* vix_strncat(vix_cs_t* cs, char* dst, const char* src, int n);
int vix_strnlen(vix_cs_t* cs, const char* text, int limit);
char* vix_strchr(vix_cs_t* cs, const char* text, int c);
char* vix_strrchr(vix_cs_t* cs, const char* text, int c);
size_t vix_strspn(vix_cs_t* cs, const char* text, const char* set);
size_t vix_strcspn(vix_cs_t* cs, const char* text, const char* set);
char* vix_strpbrk(vix_cs_t* cs, const char* text, const char* set);
char* vix_strtok(vix_cs_t* cs, char* text, const char* delim, char** save);
char* vix_strstr(vix_cs_t* cs, const char* text, const char* pattern);
int vix_mbsbtype(vix_cs_t* cs, const char* text, int offset);
int vix_ismbs1st(vix_cs_t* cs, const char* text, const char* pos);

/* ---- UCS-2 string functions ------------------------------------------ */

size_t vix_wcslen(const uint16_t* s);
size_t vix_wcsnlen(const uint16_t* s, size_t n);
uint16_t* vix_wcscpy(uint16_t* dst, const uint16_t* src);
uint16_t* vix_wcsncpy(uint16_t* dst, const uint16_t* src, size_t n);
uint16_t* vix_wcscat(uint16_t* dst, const uint16_t* src);
uint16_t* vix_wcsncat(uint16_t* dst, const uint16_t* src, size_t n);
int vix_wcsncmp(const uint16_t* a, const uint16_t* b, size_t n);
uint16_t* vix_wcschr(const uint16_t* s, uint16_t c);
uint16_t* vix_wcsrchr(const uint16_t* s, uint16_t c);
size_t vix_wcsspn(const uint16_t* s, const uint16_t* set);
size_t vix_wcscspn(const uint16_t* s, const uint16_t* set);
uint16_t* vix_wcspbrk(const uint16_t* s, const uint16_t* set);
uint16_t* vix_wcstok(uint16_t* s, const uint16_t* delim, uint16_t** save);
uint16_t* vix_wcswcs(const uint16_t* s, const uint16_t* pattern);

/* ---- message catalogs ------------------------------------------------ */

/* vix_catopen flags */
enum {
    VIX_CAT_LC_ENV = 1,    /* consult LC_ALL and LC_MESSAGES */
    VIX_CAT_NO_TWO = 2,    /* skip the two-letter locale */
    VIX_CAT_NO_LANG = 4,   /* skip the canonical language */
    VIX_CAT_NO_C = 8       /* skip the "C" locale */
};

typedef struct vix_cat vix_cat_t;

vix_cat_t* vix_catopen(const char* name, int flags, const char* locale);
const char* vix_catgets(vix_cat_t* cat, int set, int msg, const char* def, vix_cs_t* cs);
int vix_catclose(vix_cat_t* cat);

#ifdef __cplusplus
}
#endif

#endif /* VIX_H */

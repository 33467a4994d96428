// The ICU set-up of the client libraries and the expected-codeset
// converter with which the ARM 2.0 workers turn the process's plain char
// strings into UTF-8. One converter per process, used under one mutex.
#ifndef EXPECTED_CODESET_H
#define EXPECTED_CODESET_H

#include <unicode/utypes.h>

#define ICU_DATA_DIRECTORY "/var/norvale/kestrana/common/KQX/icudata"
#define XJT_APP_STARTER "Norvale Plorin Load Test Tool"

// Puts ICU_DATA into the environment, once per process; 0, or -3.
int ensure_ICU_DATA_EnvVarSet(bool lock);
// The caller holds the codeset mutex; a null name opens ICU's default.
int intlGetICUConverter(const char* codesetName);

extern "C" {
int SetExpectedCodeset(const char* codesetName);
const char* GetExpectedCodeset();
}

// source (NUL-terminated, at most capacity units read) into UTF-8 of at
// most capacity - 1 bytes, cut on a character boundary and terminated.
// work holds capacity UTF-16 units. 0, or a negative code.
int ConvertStrUTF8(const char* source, int capacity, UChar* work, char* destination);
void FreeIntlICUConverter();

bool isXJTAppName(const char* name);

#endif

// ASCII character tests.
#include "plxlog/src/util/CxChars.h"

extern "C" {

PLxBool CxIsASCIIDigit(int c) { return c >= '0' && c <= '9'; }

PLxBool CxIsASCIIAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void CxETOA(char*, size_t) {}

}  // extern "C"

// ASCII character tests.
#ifndef CXCHARS_H
#define CXCHARS_H

#include <cstddef>

#include "plxlog/src/util/CxSystem.h"

extern "C" {

PLxBool CxIsASCIIDigit(int c);
PLxBool CxIsASCIIAlpha(int c);
// EBCDIC to ASCII in place; nothing to do on ASCII platforms.
void CxETOA(char* buffer, size_t length);

}  // extern "C"

#endif

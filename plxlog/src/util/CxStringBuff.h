// Growable UTF-8 string buffer; an all-zero record is an empty buffer.
#ifndef CXSTRINGBUFF_H
#define CXSTRINGBUFF_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"
#include "util/nls/vix.h"

struct CxStringBuff {
    uint32_t length;    // bytes of text without the terminating NUL
    uint32_t capacity;  // bytes of storage
    char* text;         // owned, NUL-terminated, or null
};

extern "C" {

PLxBool CxStringBuffAppendChar(CxStringBuff* buff, char c);
PLxBool CxStringBuffAppendStr(CxStringBuff* buff, const char* text);
// At most n bytes, stopping at the text's NUL; n = -1 takes the whole text.
PLxBool CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int32_t n);
PLxBool CxStringBuffAppendUTF32Char(CxStringBuff* buff, int32_t codePoint);
PLxBool CxStringBuffAppendUCS2Char(CxStringBuff* buff, uint16_t c);
// UCS-2 text converted to the code set while the bytes stay within the
// limit (-1: none).
PLxBool CxStringBuffAppendWStrN(CxStringBuff* buff, vix_cs_t* cs, const uint16_t* text,
                                int32_t byteLimit);
PLxBool CxStringBuffAppendInt32(CxStringBuff* buff, int32_t value);
PLxBool CxStringBuffAppendInt64(CxStringBuff* buff, int64_t value);
PLxBool CxStringBuffAppendUInt64(CxStringBuff* buff, uint64_t value);
PLxBool CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, int64_t value);

char* CxStringBuffTakeStr(CxStringBuff* buff);        // caller frees
const char* CxStringBuffPeekStr(CxStringBuff* buff);  // owned by the buffer
char* CxStringBuffCopyStr(CxStringBuff* buff);        // caller frees
void CxStringBuffRestart(CxStringBuff* buff);
void CxStringBuffDiscard(CxStringBuff* buff);
PLxBool CxStringBuffPack(CxStringBuff* buff);

PLxBool CxStringBuffChangeFromUTF8(vix_cs_t* cs, CxStringBuff* buff);
PLxBool CxStringBuffChangeToUTF8(vix_cs_t* cs, CxStringBuff* buff);

// Makes room for n more bytes and the NUL.
PLxBool cxStringBuffHasCapacity(CxStringBuff* buff, uint32_t n);

}  // extern "C"

#endif

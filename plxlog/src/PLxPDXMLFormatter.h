// The XML formatter (class plx_xmlformatter): each event as one Message or
// Trace element, and the message identifiers at the start of bound texts.
#ifndef PLXPDXMLFORMATTER_H
#define PLXPDXMLFORMATTER_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

struct CxStringBuff;

struct PLxPDXMLFormatterVars {
    PLxBool headerPending;
    PLxBool singleComponent;
    PLxBool singleProduct;
    PLxBool singleProductId;
    PLxBool singleServer;
    PLxBool forceAsMessage;
    PLxBool forceAsTrace;
};

extern "C" {

void* PLxPDXMLFormatterFAllocVars(void);
void PLxPDXMLFormatterFFreeVars(void* vars);
void PLxPDXMLFormatterFCfgChange(PLxObject* formatter, const char* key);
char* PLxPDXMLFormatterFFormat(PLxObject* formatter, PLxEvent* event);
char* PLxPDXMLFormatterFGetHeader(PLxObject* formatter);
char* PLxPDXMLFormatterFGetTrailer(PLxObject* formatter);

// Gives the event a message identifier (empty when none is found).
void plxPDXMLFormatterCacheMessageID(PLxObject* formatter, PLxEvent* event);
// New text of the identifier at the start of the text, or null.
char* plxPDXMLGetMessageID(const char* text);
// False for a key the record writes in its own elements.
PLxBool plxPDXMLCheckKey(const char* key);

// Parts of a record; the single flags select the product elements.
void plxPDXMLEmitProductInfo(CxStringBuff* buff, PLxEvent* event, PLxBool server, PLxBool product,
                             PLxBool component, PLxBool productInstance);
void plxPDXMLEmitLevel(CxStringBuff* buff, int32_t level);
PLxBool plxPDXMLEmitSource(CxStringBuff* buff, PLxEvent* event);
void plxPDXMLEmitTranslationInfo(CxStringBuff* buff, PLxEvent* event);

// Caller texts in element content or attribute values, and in CDATA. The
// texts are UTF-8: a character XML 1.0 does not allow (controls other than
// tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF) and each
// byte that does not start a well-formed sequence are written as U+FFFD.
void plxPDXMLAppendEscaped(CxStringBuff* buff, const char* text);
void plxPDXMLAppendCData(CxStringBuff* buff, const char* text);

}  // extern "C"

#endif

// The XML formatter. Caller texts are escaped (& < > ") outside CDATA and
// "]]>" is split inside it, so no text can forge or break an element; what
// XML 1.0 does not allow becomes U+FFFD, so no text can make the record
// unreadable.
#include "plxlog/src/PLxPDXMLFormatter.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plxlog/src/util/CxQMVID.h"
#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxBasicFormatter.h"
#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/util/PLxParmList.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "util/nls/vix_xml_text.h"

namespace {

// Turns one event into one XML record, built piece by piece in a string buffer. Configuration
// flags decide whether the record is a message or a trace, and whether product data is written
// once ahead of the first record or inside each one. The pending-header mark in the vars carries
// that state between calls: allocation and the header call set it, and the next formatted event
// clears it. Caller texts pass through one of two append functions, for escaped content or for
// CDATA, while the markup itself is written raw.
const char* const kReservedKeys[] = {"threadId",         "correlationId",   "client",
                                     PLX_PROP_SRCFILE,   PLX_PROP_SRCLINE,  PLX_PROP_SRCFUNCTION,
                                     "server",           "serverFormat",    "product",
                                     "component",        "productInstance", "processId"};

PLxPDXMLFormatterVars* xmlVars(PLxObject* formatter) {
    return formatter ? static_cast<PLxPDXMLFormatterVars*>(formatter->vars) : nullptr;
}

void put(CxStringBuff* buff, const char* text) { CxStringBuffAppendStr(buff, text); }

// The event attribute's text, escaped, between two literals; false when
// the event has no such attribute.
bool putProp(CxStringBuff* buff, PLxEvent* event, const char* name, const char* open, const char* close) {
    PLxBool found = 0;
    char* text = PLxGetEventProp(event, name, &found);
    // The opening literal is written only after the attribute is found, so an absent one leaves no
    // half-open element behind.
    if (!text) return false;
    put(buff, open);
    plxPDXMLAppendEscaped(buff, text);
    put(buff, close);
    std::free(text);
    return true;
}

bool eventLong(PLxEvent* event, const char* name, int64_t* value) {
    PLxBool found = 0;
    PLxStringToStringMap* map = event->properties;
    // An event without a property map counts as not having the attribute, and the value is left
    // untouched.
    if (!map) return false;
    *value = PLxGetMapPropLong(map, name, &found);
    return found != 0;
}

void putAttributes(CxStringBuff* buff, PLxEvent* event) {
    bool any = false;
    for (PLxStringToStringMapNode* n = plxIntlStringToStringMapIterator(event->properties); n;
         n = plxIntlStringToStringMapIterNext(n)) {
        char* key = plxIntlStringToStringMapIterGetKey(n);
        // Reserved keys are left out because the record has its own elements for them. The key
        // organization is not reserved, so it appears here as an ordinary attribute.
        if (key && plxPDXMLCheckKey(key)) {
            char* value = plxIntlStringToStringMapIterGetVal(n);
            // The enclosing element is opened by the first key that passes, so an event with only
            // reserved keys gets no empty element.
            if (!any) put(buff, " <LogAttribs>");
            any = true;
            put(buff, "<Key>");
            plxPDXMLAppendEscaped(buff, key);
            put(buff, "</Key><Value>");
            plxPDXMLAppendEscaped(buff, value);
            put(buff, "</Value>");
            std::free(value);
        }
        std::free(key);
    }
    if (any) put(buff, "</LogAttribs>\n");
}

void putBool(PLxObject* formatter, const char* key, PLxBool* field) {
    PLxBool found = 0;
    // A property that is not found resets the flag to 0 instead of keeping its earlier value.
    PLxBool value = plxIntlGetObjPropBool(formatter, key, &found);
    *field = found ? value : 0;
}

}  // namespace

void plxPDXMLAppendEscaped(CxStringBuff* buff, const char* text) {
    if (!text) return;
    vix::for_each_xml_char(text, [buff](const char* c, int len) {
        // Testing the first byte is enough: the four markup characters are single bytes in UTF-8,
        // and the bytes of a longer sequence are all 0x80 or above. Such a sequence is appended
        // whole through its length.
        switch (*c) {
        case '&': put(buff, "&amp;"); break;
        case '<': put(buff, "&lt;"); break;
        case '>': put(buff, "&gt;"); break;
        case '"': put(buff, "&quot;"); break;
        default: CxStringBuffAppendStrN(buff, c, len); break;
        }
    });
}

void plxPDXMLAppendCData(CxStringBuff* buff, const char* text) {
    if (!text) return;
    // The caller writes the CDATA delimiters around this text; only the content is produced here.
    put(buff, vix::xml_cdata_text(text).c_str());
}

PLxBool plxPDXMLCheckKey(const char* key) {
    if (!key) return 0;
    for (const char* reserved : kReservedKeys)
        if (std::strcmp(key, reserved) == 0) return 0;
    return 1;
}

char* plxPDXMLGetMessageID(const char* text) {
    CxQMVID id = CxParseQMVID(text);
    return id.length >= 1 ? strdup(id.id) : nullptr;
}

void plxPDXMLFormatterCacheMessageID(PLxObject*, PLxEvent* event) {
    // An identifier already set wins, even an empty one, so repeated calls do not bind the message
    // again.
    if (!event || event->messageId) return;
    char* bound = plxIntlBindI18Msg(event->message);
    char* id = plxPDXMLGetMessageID(bound);
    // The empty string records that the search was made and found nothing. The formatter treats it
    // like null and searches again in the text it has bound itself.
    PLxSetEventMessageId(event, id ? id : "");
    std::free(id);
    std::free(bound);
}

void plxPDXMLEmitLevel(CxStringBuff* buff, int32_t level) {
    // A level outside the cases below is written as OTHER. Fatal has no name of its own and shares
    // ERROR.
    const char* name = "OTHER";
    switch (level) {
    case PLX_LEVEL_DEBUG_MAX: name = "MAX"; break;
    case PLX_LEVEL_DEBUG_MID: name = "MID"; break;
    case PLX_LEVEL_DEBUG_MIN: name = "MIN"; break;
    case PLX_LEVEL_INFO: name = "INFO"; break;
    case PLX_LEVEL_WARN: name = "WARN"; break;
    case PLX_LEVEL_ERROR:
    case PLX_LEVEL_FATAL: name = "ERROR"; break;
    default: break;
    }
    put(buff, name);
}

// The formatter calls this twice with opposite flags, so each element goes either ahead of the
// first record or into every record, not both.
void plxPDXMLEmitProductInfo(CxStringBuff* buff, PLxEvent* event, PLxBool server, PLxBool product,
                             PLxBool component, PLxBool productInstance) {
    if (server) {
        PLxBool found = 0;
        char* text = PLxGetEventProp(event, "server", &found);
        if (text) {
            // The format is fetched only once a server is known; when it is absent the attribute
            // is written empty.
            char* format = PLxGetEventProp(event, "serverFormat", nullptr);
            put(buff, " <Server Format=\"");
            plxPDXMLAppendEscaped(buff, format);
            put(buff, "\">");
            plxPDXMLAppendEscaped(buff, text);
            put(buff, "</Server>\n");
            std::free(format);
            std::free(text);
        }
    }
    if (product) putProp(buff, event, "product", " <ProductId>", "</ProductId>\n");
    if (component) putProp(buff, event, "component", " <Component>", "</Component>\n");
    if (productInstance) putProp(buff, event, "productInstance", " <ProductInstance>", "</ProductInstance>\n");
}

PLxBool plxPDXMLEmitSource(CxStringBuff* buff, PLxEvent* event) {
    // The file name decides whether there is a source element at all. Without it nothing is
    // written, and the 0 lets a trace write its placeholder.
    if (!putProp(buff, event, PLX_PROP_SRCFILE, " <Source FileName=\"", "")) return 0;
    putProp(buff, event, PLX_PROP_SRCFUNCTION, "\" Method=\"", "");
    putProp(buff, event, PLX_PROP_SRCLINE, "\" Line=\"", "");
    put(buff, "\"/>\n");
    return 1;
}

void plxPDXMLEmitTranslationInfo(CxStringBuff* buff, PLxEvent* event) {
    PLxI18Msg* msg = event ? event->message : nullptr;
    if (!msg) return;
    put(buff, " <TranslationInfo Type=\"XPG4\" Catalog=\"");
    plxPDXMLAppendEscaped(buff, msg->catalog);
    // Both numbers at their ten-digit maximum take 20 characters and the fixed text 21, so 41 and
    // the terminator fit in 64.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\" MsgKey=\"%" PRIu32 "\" SetId=\"%" PRIu32 "\">", msg->key, msg->set);
    put(buff, numbers);
    for (PLxParmListNode* n = plxIntlParmListIterator(msg->parms); n; n = plxIntlParmListIterNext(n)) {
        PLxParm* parm = plxIntlParmListIterGet(n);
        // A parameter that cannot be printed gives null, which the append ignores. Its empty
        // element still stands, so later parameters keep their positions.
        char* text = plxParmToUTF8Str(nullptr, parm);
        put(buff, "<Param><![CDATA[");
        plxPDXMLAppendCData(buff, text);
        put(buff, "]]></Param>");
        std::free(text);
        // The iterator's parameter is released on each pass, as is its printed text.
        PLxFreeParm(parm);
    }
    put(buff, "</TranslationInfo>\n");
}

void* PLxPDXMLFormatterFAllocVars(void) {
    auto* vars = static_cast<PLxPDXMLFormatterVars*>(std::calloc(1, sizeof(PLxPDXMLFormatterVars)));
    // The first event has to write the shared product data even if the header function is never
    // called.
    if (vars) vars->headerPending = 1;
    return vars;
}

void PLxPDXMLFormatterFFreeVars(void* vars) { std::free(vars); }

void PLxPDXMLFormatterFCfgChange(PLxObject* formatter, const char* key) {
    PLxPDXMLFormatterVars* vars = xmlVars(formatter);
    if (!vars || !key) return;
    // The table is built on each call because its pointers lead into this formatter's own vars.
    struct Flag {
        const char* name;
        PLxBool* field;
    } flags[] = {{"singleComponent", &vars->singleComponent}, {"singleProduct", &vars->singleProduct},
                 {"singleProductId", &vars->singleProductId}, {"singleServer", &vars->singleServer},
                 {"forceAsMessage", &vars->forceAsMessage},   {"forceAsTrace", &vars->forceAsTrace}};
    for (const Flag& f : flags) {
        if (std::strcmp(key, f.name) == 0) {
            putBool(formatter, key, f.field);
            return;
        }
    }
    PLxBasicFormatterFCfgChange(formatter, key);
}

char* PLxPDXMLFormatterFGetHeader(PLxObject* formatter) {
    PLxPDXMLFormatterVars* vars = xmlVars(formatter);
    // The product data comes from an event, and none is at hand here. The header is therefore only
    // marked as due, and the next format call writes it in front of its record.
    if (vars) vars->headerPending = 1;
    return nullptr;
}

char* PLxPDXMLFormatterFGetTrailer(PLxObject*) { return nullptr; }

char* PLxPDXMLFormatterFFormat(PLxObject* formatter, PLxEvent* event) {
    PLxPDXMLFormatterVars* vars = xmlVars(formatter);
    if (!vars || !event) return nullptr;
    CxStringBuff buff{};
    if (vars->headerPending) {
        // The values come from whichever event arrives first. The flag singleProduct governs the
        // ProductId element and singleProductId the ProductInstance element, here and in the
        // negated call below.
        plxPDXMLEmitProductInfo(&buff, event, vars->singleServer, vars->singleProduct, vars->singleComponent,
                                vars->singleProductId);
        vars->headerPending = 0;
    }
    bool message = PLxGetEventIsMessage(event) != 0;
    // A force flag counts only when the two differ. With both set or both clear, the event's own
    // kind decides.
    if (vars->forceAsMessage != vars->forceAsTrace) message = vars->forceAsMessage != 0;
    // A class may supply its own binding function; otherwise the default one is used.
    PLxBindMsgFn bind = formatter->objClass->bindMsg ? formatter->objClass->bindMsg : plxIntlBindI18Msg;
    char* text = PLxBindEventMsg(event, bind);
    int32_t level = PLxGetEventLevel(event);
    if (message) {
        put(&buff, "<Message Id=\"");
        // Copying the cached identifier makes both branches yield an owned string, so one free
        // serves them.
        char* id = event->messageId && *event->messageId ? strdup(event->messageId) : plxPDXMLGetMessageID(text);
        plxPDXMLAppendEscaped(&buff, id ? id : "None");
        std::free(id);
        if (level != PLX_LEVEL_NONE) {
            // This literal starts with the quote that closes the Id value; the one after the block
            // closes whichever attribute came last.
            put(&buff, "\" Severity=\"");
            plxPDXMLEmitLevel(&buff, level);
        }
        put(&buff, "\">\n");
    } else if (level != PLX_LEVEL_NONE) {
        put(&buff, "<Trace Level=\"");
        plxPDXMLEmitLevel(&buff, level);
        put(&buff, "\">\n");
    } else {
        put(&buff, "<Trace>\n");
    }
    put(&buff, " <Time Millis=\"");
    CxStringBuffAppendInt64(&buff, PLxGetEventTime(event));
    put(&buff, "\">");
    char* date = PLxBasicFormatterFormatDate(formatter, PLxGetEventTime(event));
    if (date)
        plxPDXMLAppendEscaped(&buff, date);
    else
        plxIntlLogVA(PLX_LEVEL_ERROR, 20, "PLXBC0020E Out of memory.", 0);
    std::free(date);
    put(&buff, "</Time>\n");
    plxPDXMLEmitProductInfo(&buff, event, !vars->singleServer, !vars->singleProduct, !vars->singleComponent,
                            !vars->singleProductId);
    put(&buff, " <LogText><![CDATA[");
    plxPDXMLAppendCData(&buff, text);
    put(&buff, "]]></LogText>\n");
    std::free(text);
    putAttributes(&buff, event);
    if (message) {
        plxPDXMLEmitSource(&buff, event);
        plxPDXMLEmitTranslationInfo(&buff, event);
    } else {
        // A trace always has a source element, while a message without a file name has none.
        if (!plxPDXMLEmitSource(&buff, event)) put(&buff, " <Source FileName=\"None\" Method=\"None\"/>\n");
        int64_t id = 0;
        if (eventLong(event, "threadId", &id)) {
            put(&buff, " <Thread>");
            // The logger stores the thread number as signed 32 bits. The cast undoes the sign, so
            // a stored -1 prints as 4294967295.
            CxStringBuffAppendUInt64(&buff, static_cast<uint32_t>(id));
            put(&buff, "</Thread>\n");
        }
        if (eventLong(event, "processId", &id)) {
            put(&buff, " <Process>");
            CxStringBuffAppendInt64(&buff, id);
            put(&buff, "</Process>\n");
        }
    }
    putProp(&buff, event, "correlationId", " <CorrelationId>", "</CorrelationId>\n");
    putProp(&buff, event, "client", " <Principal>", "</Principal>\n");
    // The same choice that opened the record has to close it. Message records never show the
    // thread and process numbers, because those keys are also kept out of the attribute list.
    put(&buff, message ? "</Message>\n" : "</Trace>\n");
    return CxStringBuffTakeStr(&buff);
}

// Properties-file reader: a byte-driven state machine that stores each
// "object.property = value" line in the log manager or a property list.
#include "plxlog/src/PLxReadProps.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plxlog/src/util/CxFile.h"
#include "plxlog/src/util/CxPropList.h"
#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxToolkit.h"

namespace {

// Parses a properties file one byte at a time. plxDoReadProps looks up the handler for the current
// state in kStates, and the handler returns the next state while collecting text in the shared
// Reader. A line end after the key and its separator passes the pair to emit, which stores it in
// the list or the log manager. The first error ends the read, and pairs stored before it stay
// stored.
enum State {
    kStartLine = 1,
    kStartLineBlanks,
    kCommentLine,
    kKeyChars,
    kKeyCharEscape,
    kKeyEndBlanksFirst,
    kKeyEndBlanksFinal,
    kValChars,
    kValEscape,
    kMultiLineVal,
    kUU0,
    kUU1,
    kUU2,
    kUU3,
    kDone,
    kError
};

// One Reader serves a whole file: the buffers are reused from line to line and discarded by
// plxDoReadProps after the loop.
struct Reader {
    CxStringBuff key{};
    CxStringBuff value{};
    uint32_t codePoint = 0;
    CxPropList* list = nullptr;
};

// Tab, vertical tab, form feed and space. Line feed (10) and carriage return (13) are left to
// isLineEnd because they end a key or value.
bool isBlank(int c) { return c == 9 || c == 11 || c == 12 || c == 32; }
bool isLineEnd(int c) { return c == 10 || c == 13; }
bool isComment(int c) { return c == '!' || c == '#'; }
bool isSeparator(int c) { return c == ':' || c == '='; }

int appendKey(Reader& r, int c, int next) {
    return CxStringBuffAppendChar(&r.key, static_cast<char>(c)) ? next : kError;
}

// Moves on to kValChars, so blanks are skipped only before the first value character and kept
// after it.
int appendValue(Reader& r, int c) {
    return CxStringBuffAppendChar(&r.value, static_cast<char>(c)) ? kValChars : kError;
}

// A value never appended to is the empty text, not a missing one.
const char* text(CxStringBuff& buff) {
    const char* t = CxStringBuffPeekStr(&buff);
    return t ? t : "";
}

bool emit(Reader& r) {
    const char* key = text(r.key);
    const char* value = text(r.value);
    if (r.list) return CxPropListPutStr(r.list, key, value) != 0;
    // Splits at the last dot, so object names may contain dots: "a.b.level" gives object "a.b" and
    // property "level". A key without a dot fails here, while a list accepts it.
    const char* dot = std::strrchr(key, '.');
    if (!dot) return false;
    std::string object(key, static_cast<size_t>(dot - key));
    return plxLogMgrAddCfgFromFile(object.c_str(), dot + 1, value) != 0;
}

int emitLine(Reader& r) { return emit(r) ? kStartLine : kError; }

// Goes straight to stderr because the file may be read while PLxOpenToolkit is still running, when
// plxIntlLogVA drops messages.
void reportBadEscape(Reader& r) {
    PLxI18Msg* msg = plxIntlAllocI18Msg(
        "plxmsg", 1, 52,
        "PLX0052E The value of property '%s' in the properties file could not be parsed, because "
        "it contains a backslash character that is not part of a valid escape sequence.");
    if (!msg) return;
    plxIntlAddI18MsgParmString(msg, text(r.key));
    char* bound = plxIntlBindI18Msg(msg);
    if (bound) {
        plxI18PrintUTF8AsLocal(stderr, bound);
        std::fputc('\n', stderr);
        std::free(bound);
    }
    plxIntlFreeI18Msg(msg);
}

int doStartLine(int c, Reader& r) {
    CxStringBuffRestart(&r.key);
    CxStringBuffRestart(&r.value);
    if (isBlank(c)) return kStartLineBlanks;
    if (isLineEnd(c)) return kStartLine;
    if (isComment(c)) return kCommentLine;
    return appendKey(r, c, kKeyChars);  // a separator here is a key character
}

int doStartLineBlanks(int c, Reader& r) {
    if (isBlank(c)) return kStartLineBlanks;
    if (isLineEnd(c)) return kStartLine;
    if (isComment(c)) return kCommentLine;
    // After leading blanks a separator is an error, unlike one in the first column.
    if (isSeparator(c)) return kError;
    return appendKey(r, c, kKeyChars);
}

// A backslash has no meaning in a comment, so a comment cannot continue on the next line.
int doCommentLine(int c, Reader&) { return isLineEnd(c) ? kStartLine : kCommentLine; }

int doKeyChars(int c, Reader& r) {
    if (isBlank(c)) return kKeyEndBlanksFirst;
    if (isLineEnd(c)) return kError;
    if (isSeparator(c)) return kKeyEndBlanksFinal;
    if (c == '\\') return kKeyCharEscape;
    return appendKey(r, c, kKeyChars);
}

int doKeyCharEscape(int c, Reader& r) {
    // The backslash itself is not stored: "a\=b.c" gives the key "a=b.c".
    if (c == '\\' || isBlank(c) || isSeparator(c)) return appendKey(r, c, kKeyChars);
    return kError;
}

// The separator is optional: "a.b c" and "a.b = c" both give the value "c". Once one separator is
// consumed, a second belongs to the value.
int doKeyEndBlanksFirst(int c, Reader& r) {
    if (isBlank(c)) return kKeyEndBlanksFirst;
    if (isLineEnd(c)) return kError;
    if (isSeparator(c)) return kKeyEndBlanksFinal;
    if (c == '\\') return kValEscape;
    return appendValue(r, c);
}

// Shared by the states before a value and between its lines.
int valueStart(int c, Reader& r, int self) {
    if (isBlank(c)) return self;
    // A line end before any value character stores an empty text, so "a.b=" is valid.
    if (isLineEnd(c)) return emitLine(r);
    if (c == '\\') return kValEscape;
    return appendValue(r, c);
}

int doKeyEndBlanksFinal(int c, Reader& r) { return valueStart(c, r, kKeyEndBlanksFinal); }

int doMultiLineVal(int c, Reader& r) { return valueStart(c, r, kMultiLineVal); }

// Trailing blanks and comment characters are kept as part of the value.
int doValChars(int c, Reader& r) {
    if (isLineEnd(c)) return emitLine(r);
    if (c == '\\') return kValEscape;
    return appendValue(r, c);
}

int doValEscape(int c, Reader& r) {
    // Escaping a blank is the way to start a value with one. There are no escapes for tab or
    // newline, so "C:\temp" is rejected and its backslash must be doubled.
    if (isBlank(c) || c == '"' || c == '\'' || c == '\\') return appendValue(r, c);
    if (isLineEnd(c)) return kMultiLineVal;
    if (c == 'u' || c == 'U') {
        r.codePoint = 0;
        return kUU0;
    }
    reportBadEscape(r);
    return kError;
}

int hexDigit(int c, Reader& r, int shift, int next) {
    int v = plxRdprHexConv(c);
    if (v < 0) return kError;
    r.codePoint += static_cast<uint32_t>(v) << shift;
    if (next != kValChars) return next;
    return CxStringBuffAppendUTF32Char(&r.value, static_cast<int32_t>(r.codePoint)) ? kValChars
                                                                                     : kError;
}

int doUU0(int c, Reader& r) { return hexDigit(c, r, 12, kUU1); }
int doUU1(int c, Reader& r) { return hexDigit(c, r, 8, kUU2); }
int doUU2(int c, Reader& r) { return hexDigit(c, r, 4, kUU3); }
int doUU3(int c, Reader& r) { return hexDigit(c, r, 0, kValChars); }

typedef int (*StateFn)(int c, Reader& r);

// Indexed by State, so the order must match the enum. Slot 0 is unused, and kDone and kError have
// no handler.
const StateFn kStates[] = {nullptr,          doStartLine,         doStartLineBlanks,
                           doCommentLine,    doKeyChars,          doKeyCharEscape,
                           doKeyEndBlanksFirst, doKeyEndBlanksFinal, doValChars,
                           doValEscape,      doMultiLineVal,      doUU0,
                           doUU1,            doUU2,               doUU3,
                           nullptr,          nullptr};

}  // namespace

int plxRdprHexConv(int byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

PLxBool plxDoReadProps(const char* fileName, CxPropList* list) {
    CxFile file = -1;
    CxStatus st = CxFileOpen(&file, fileName, O_RDONLY);
    if (!CxStatusIsOk(st)) {
        PLxReportPlatformErr(st);
        return 0;
    }
    Reader reader;
    reader.list = list;
    int state = kStartLine;
    int previous = 0;
    // Relies on kDone and kError being the last two states.
    while (state >= kStartLine && state <= kUU3) {
        unsigned char byte = 0;
        size_t got = 0;
        st = CxFileRead(file, &byte, 1, &got);
        if (!CxStatusIsOk(st)) {
            PLxReportPlatformErr(st);
            state = kError;
            break;
        }
        if (got == 0) {
            bool pending = reader.key.length > 0;
            state = !pending || emit(reader) ? kDone : kError;
            break;
        }
        int c = byte;
        // Without this, a backslash followed by CR LF would break: CR would start the continuation
        // and LF would end the value at once.
        bool dropped = isLineEnd(c) && isLineEnd(previous);
        previous = c;
        if (dropped) continue;  // CR LF and empty lines
        StateFn fn = kStates[state];
        state = fn ? fn(c, reader) : kError;
    }
    // Reached after errors too, so the buffers and the file are released whatever the result. A
    // failed close is reported but does not change the result.
    CxStringBuffDiscard(&reader.key);
    CxStringBuffDiscard(&reader.value);
    st = CxFileClose(&file);
    if (!CxStatusIsOk(st)) PLxReportPlatformErr(st);
    return state == kDone ? 1 : 0;
}

// Takes no lock, so the caller must hold the API mutex.
PLxBool plxIntlLogMgrReadProps(const char* fileName) { return plxDoReadProps(fileName, nullptr); }

PLxBool PLxLogMgrReadProps(const char* fileName) {
    if (!plxAPIMutexLock()) return 0;
    PLxBool ok = plxIntlLogMgrReadProps(fileName);
    plxAPIMutexUnlock();
    return ok;
}

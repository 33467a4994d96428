// Handler base: the formatter of a handler and the default operations.
#include "plxlog/src/PLxHandler.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Holds a handler's formatter and passes requests for header, trailer and record text on to it.
// The plxIntl functions do the work, and the PLxHandler functions run them through plxLocked or
// plxLockedVoid. A formatter is acquired when it is set and released when it is replaced. The
// default class operations ignore records, opening and closing, but a change of formatterName
// looks up the new formatter.
bool isHandler(PLxObject* obj) { return plxObjectKind(obj) == PLX_KIND_HANDLER; }

// The handler's formatter when it is a sound formatter object.
PLxObject* usableFormatter(PLxObject* handler) {
    if (!isHandler(handler)) return nullptr;
    PLxObject* fmt = handler->formatter;
    return plxObjectKind(fmt) == PLX_KIND_FORMATTER ? fmt : nullptr;
}


}  // namespace

PLxObject* plxIntlHandlerGetFormatter(PLxObject* handler) {
    // The result has been acquired for the caller, who has to release it.
    return isHandler(handler) ? plxIntlAcquireObject(handler->formatter) : nullptr;
}

void plxIntlHandlerSetFormatter(PLxObject* handler, PLxObject* formatter) {
    if (!isHandler(handler) || handler->formatter == formatter) return;
    // The new formatter is acquired and stored before the old one is released, so the field does
    // not point to a released object in between.
    plxIntlAcquireObject(formatter);
    PLxObject* old = handler->formatter;
    handler->formatter = formatter;
    plxIntlReleaseObject(old);
}

char* plxIntlHandlerGetFmtHeader(PLxObject* handler) {
    PLxObject* fmt = usableFormatter(handler);
    // Null covers a missing or unusable formatter and a class without this operation; the file
    // handler then writes no header.
    return fmt && fmt->objClass->getHeader ? fmt->objClass->getHeader(fmt) : nullptr;
}

char* plxIntlHandlerGetFmtTrailer(PLxObject* handler) {
    PLxObject* fmt = usableFormatter(handler);
    return fmt && fmt->objClass->getTrailer ? fmt->objClass->getTrailer(fmt) : nullptr;
}

char* plxIntlHandlerDoFmt(PLxObject* handler, PLxEvent* event) {
    PLxObject* fmt = usableFormatter(handler);
    return fmt && fmt->objClass->format ? fmt->objClass->format(fmt, event) : nullptr;
}

PLxObject* PLxHandlerGetFormatter(PLxObject* handler) {
    return plxLocked<PLxObject*>(nullptr, [&] { return plxIntlHandlerGetFormatter(handler); });
}

void PLxHandlerSetFormatter(PLxObject* handler, PLxObject* formatter) {
    plxLockedVoid([&] { plxIntlHandlerSetFormatter(handler, formatter); });
}

char* PLxHandlerGetFmtHeader(PLxObject* handler) {
    return plxLocked<char*>(nullptr, [&] { return plxIntlHandlerGetFmtHeader(handler); });
}

char* PLxHandlerGetFmtTrailer(PLxObject* handler) {
    return plxLocked<char*>(nullptr, [&] { return plxIntlHandlerGetFmtTrailer(handler); });
}

char* PLxHandlerDoFmt(PLxObject* handler, PLxEvent* event) {
    return plxLocked<char*>(nullptr, [&] { return plxIntlHandlerDoFmt(handler, event); });
}

void PLxBasicHandlerFCfgChange(PLxObject* handler, const char* key) {
    if (!handler || !key) return;
    if (std::strcmp(key, "formatterName") != 0) {
        PLxBasicObjectFCfgChange(handler, key);
        return;
    }
    PLxBool found = 0;
    char* name = plxIntlGetObjProp(handler, key, &found);
    // A property that does not exist keeps the current formatter.
    if (found) {
        // A name that gives no object leaves the handler without formatter.
        PLxObject* fmt = plxIntlGetObject(name, nullptr);
        plxIntlHandlerSetFormatter(handler, fmt);
        // The setter acquired its own reference, so the one from the lookup is given back here.
        plxIntlReleaseObject(fmt);
    }
    std::free(name);
}

void PLxBasicHandlerFProcess(PLxObject*, PLxEvent*) {}

void PLxBasicHandlerFOpen(PLxObject*) {}

void PLxBasicHandlerFClose(PLxObject*) {}

// The problem-data logger.
#include "plxlog/src/PLxPDLogger.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/util/CxProcess.h"
#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/util/CxThread.h"
#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxPDXMLFormatter.h"

namespace {

// Adds the configured product and host attributes, the process and thread numbers and a message
// identifier to an event, then passes it to the basic object's log function. The vars block made
// at allocation owns the strings; a configuration change replaces one of them, and logging stamps
// those that are set. One field table drives configuration, stamping and freeing, so a new string
// attribute needs a struct member and a table row.
constexpr size_t kHostMax = 256;

// Property names and the fields they set, in the order events get them.
struct Field {
    const char* name;
    char* PLxPDLoggerVars::*field;
};
const Field kFields[] = {{"organization", &PLxPDLoggerVars::organization},
                         {"product", &PLxPDLoggerVars::product},
                         {"component", &PLxPDLoggerVars::component},
                         {"client", &PLxPDLoggerVars::client},
                         {"server", &PLxPDLoggerVars::server},
                         {"serverFormat", &PLxPDLoggerVars::serverFormat},
                         {"productInstance", &PLxPDLoggerVars::productInstance}};

PLxPDLoggerVars* pdVars(PLxObject* logger) {
    return logger ? static_cast<PLxPDLoggerVars*>(logger->vars) : nullptr;
}

}  // namespace

void* PLxPDLoggerFAllocVars(void) {
    // Zeroed memory makes each unset field null, which logging skips and freeing accepts.
    auto* vars = static_cast<PLxPDLoggerVars*>(std::calloc(1, sizeof(PLxPDLoggerVars)));
    if (!vars) return nullptr;
    vars->serverFormat = strdup("IP");
    char host[kHostMax];
    // A missing host name is not fatal: server stays null and the logger still gets its vars.
    if (CxStatusIsOk(CxSystemGetFQHostname(host, sizeof host)))
        vars->server = strdup(host);
    else
        plxIntlLogVA(PLX_LEVEL_WARN, 35,
                     "PLXLG0035E A logger of class %s could not get the host name. The host name "
                     "will not be logged.",
                     PLX_PARM_STRING, "plx_pdlogger", 0);
    vars->msgIdFormatter = plxIntlGetObject("plxlog.pdMsgIdFormatter", "plx_xmlformatter");
    return vars;
}

void PLxPDLoggerFFreeVars(void* p) {
    auto* vars = static_cast<PLxPDLoggerVars*>(p);
    if (!vars) return;
    for (const Field& f : kFields) std::free(vars->*f.field);
    // The formatter is not in the field table, so it is released separately, pairing with the get
    // at allocation.
    plxIntlReleaseObject(vars->msgIdFormatter);
    std::free(vars);
}

void PLxPDLoggerFCfgChange(PLxObject* logger, const char* key) {
    PLxPDLoggerVars* vars = pdVars(logger);
    if (!vars || !key) return;
    for (const Field& f : kFields) {
        if (std::strcmp(key, f.name) != 0) continue;
        std::free(vars->*f.field);
        // The result becomes the field's owned string, freed by the next change of this key or
        // with the vars.
        vars->*f.field = plxIntlGetObjProp(logger, key, nullptr);
        return;
    }
    PLxBasicLoggerFCfgChange(logger, key);
}

void PLxPDLoggerFLog(PLxObject* logger, PLxEvent* event) {
    PLxPDLoggerVars* vars = pdVars(logger);
    if (vars && event) {
        for (const Field& f : kFields)
            if (vars->*f.field) PLxSetEventProp(event, f.name, vars->*f.field);
        PLxSetEventPropLong(event, "processId", static_cast<int32_t>(CxProcessGetCurrentID()));
        PLxSetEventPropLong(event, "threadId", static_cast<int32_t>(CxThreadGetCurrentID()));
        // The identifier has to be set before the event is passed on; one the event already
        // carries is kept.
        plxPDXMLFormatterCacheMessageID(vars->msgIdFormatter, event);
    }
    PLxBasicObjectFLog(logger, event);
}

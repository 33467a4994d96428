// The problem-data logger (class plx_pdlogger): stamps every event with the
// data a support engineer needs before handing it on.
#ifndef PLXPDLOGGER_H
#define PLXPDLOGGER_H

#include "plxlog/src/PLxTypes.h"

struct PLxPDLoggerVars {
    char* organization;
    char* product;
    char* component;
    char* client;
    char* server;
    char* serverFormat;
    char* productInstance;
    PLxObject* msgIdFormatter;
};

extern "C" {

void* PLxPDLoggerFAllocVars(void);
void PLxPDLoggerFFreeVars(void* vars);
void PLxPDLoggerFCfgChange(PLxObject* logger, const char* key);
void PLxPDLoggerFLog(PLxObject* logger, PLxEvent* event);

}  // extern "C"

#endif

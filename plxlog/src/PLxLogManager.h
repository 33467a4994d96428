// The log manager: the process-wide registry of object configurations.
#ifndef PLXLOGMANAGER_H
#define PLXLOGMANAGER_H

#include "plxlog/src/PLxTypes.h"

extern "C" {

// Offers the configuration registry at two levels: the PLx calls take the API mutex and run the
// plxIntl form of the same name, which code already holding the mutex calls directly. Between
// plxInitLogMgr and plxCloseLogMgr, getting an unknown name registers it; outside that span the
// result is null.
struct PLxStringGroupLink;

PLxObjCfg* PLxLogMgrGetCfg(const char* name);
PLxBool PLxLogMgrHasCfg(const char* name);
void PLxLogMgrAddCfg(PLxObjCfg* cfg);
void PLxLogMgrRemCfg(PLxObjCfg* cfg);
void PLxLogMgrUpdateCfg(PLxObjCfg* cfg);
PLxStringGroupLink* PLxLogMgrConfigNames(void);
PLxBool PLxLogMgrApplyCfg(PLxObject* object, const char* name);

// Internal forms (caller holds the API mutex).
PLxObjCfg* plxIntlLogMgrGetCfg(const char* name);
PLxBool plxIntlLogMgrHasCfg(const char* name);
void plxIntlLogMgrAddCfg(PLxObjCfg* cfg);
void plxIntlLogMgrRemCfg(PLxObjCfg* cfg);
void plxIntlLogMgrUpdateCfg(PLxObjCfg* cfg);
PLxStringGroupLink* plxIntlLogMgrConfigNames(void);
PLxBool plxIntlLogMgrApplyCfg(PLxObject* object, const char* name);

void plxInitLogMgr(void);
void plxCloseLogMgr(void);
PLxBool plxLogMgrIsInitialised(void);
// Returns a new string for the caller to free, "/" when no parent is found.
char* plxLogMgrGetParentConfigName(PLxObjCfg* cfg);
PLxBool plxLogMgrAddCfgFromFile(const char* objectName, const char* propertyName,
                                const char* value);

}  // extern "C"

#endif

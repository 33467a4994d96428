// Named, reference-counted toolkit objects: lookup, reference counting,
// properties, listeners and the basic operations most classes use.
#ifndef PLXOBJECT_H
#define PLXOBJECT_H

#include <atomic>
#include <cstdint>

#include "plxlog/src/PLxTypes.h"
#include "plxlog/src/PLxToolkit.h"

extern "C" {

struct PLxStringToStringMap;
struct PLxListenerGroup;
struct PLxListenerGroupLink;

// Object record; created only by PLxGetObject.
struct PLxObject {
    PLxObjClass* objClass;
    uint32_t refCount;             // the registry holds one while registered
    char* name;
    std::atomic<uint8_t> enabled;  // read without the API mutex by PLxIsLoggable
    // Kind words.
    std::atomic<int32_t> level;    // logger, filter
    PLxListenerGroup* listeners;   // logger, filter, handler
    PLxObject* formatter;          // handler: acquired formatter or null
    char* separator;               // formatter
    char* dateTimeFormat;          // formatter
    PLxStringToStringMap* properties;
    void* vars;                    // the class's own state
};

PLxObject* PLxGetObject(const char* objectName, const char* className);
PLxObject* PLxAcquireObject(PLxObject* object);
void PLxReleaseObject(PLxObject* object);
char* PLxGetObjectName(PLxObject* object);
char* PLxGetObjectDesc(PLxObject* object);
PLxBool PLxAreObjectsEqual(PLxObject* a, PLxObject* b);
PLxBool PLxIsObjectEnabled(PLxObject* object);
// The same for callers inside the toolkit (the object is known to be alive).
PLxBool plxIntlIsObjectEnabled(PLxObject* object);
void PLxSetObjectEnabled(PLxObject* object, PLxBool enabled);
PLxBool PLxIsLoggableByFilter(PLxObject* filter, PLxEvent* event);

// Internal forms (caller holds the API mutex).
PLxObject* plxIntlGetObject(const char* objectName, const char* className);
PLxObject* plxIntlAcquireObject(PLxObject* object);
void plxIntlReleaseObject(PLxObject* object);
char* plxIntlGetObjectName(PLxObject* object);
char* plxIntlGetObjectDesc(PLxObject* object);
PLxBool plxIntlIsLoggableByFilter(PLxObject* filter, PLxEvent* event);
int32_t plxObjectKind(const PLxObject* object);  // 0 without class

// Instance registry.
void plxToolkitAddObjInstance(const char* name, PLxObject* object);
PLxObject* plxToolkitGetObjInstance(const char* name);
void plxToolkitRemObjInstance(const char* name);
void plxFreeInstancesMap(void);

// Properties.
char* PLxGetObjProp(PLxObject* object, const char* key, PLxBool* found);
PLxBool PLxGetObjPropBool(PLxObject* object, const char* key, PLxBool* found);
int32_t PLxGetObjPropInt(PLxObject* object, const char* key, PLxBool* found);
int64_t PLxGetObjPropLong(PLxObject* object, const char* key, PLxBool* found);
float PLxGetObjPropFloat(PLxObject* object, const char* key, PLxBool* found);
double PLxGetObjPropDouble(PLxObject* object, const char* key, PLxBool* found);
void PLxSetObjProp(PLxObject* object, const char* key, const char* text);
void PLxSetObjPropBool(PLxObject* object, const char* key, PLxBool value);
void PLxSetObjPropInt(PLxObject* object, const char* key, int32_t value);
void PLxSetObjPropLong(PLxObject* object, const char* key, int64_t value);
void PLxSetObjPropFloat(PLxObject* object, const char* key, float value);
void PLxSetObjPropDouble(PLxObject* object, const char* key, double value);

char* plxIntlGetObjProp(PLxObject* object, const char* key, PLxBool* found);
PLxBool plxIntlGetObjPropBool(PLxObject* object, const char* key, PLxBool* found);
int32_t plxIntlGetObjPropInt(PLxObject* object, const char* key, PLxBool* found);
int64_t plxIntlGetObjPropLong(PLxObject* object, const char* key, PLxBool* found);
float plxIntlGetObjPropFloat(PLxObject* object, const char* key, PLxBool* found);
double plxIntlGetObjPropDouble(PLxObject* object, const char* key, PLxBool* found);
void plxIntlSetObjProp(PLxObject* object, const char* key, const char* text);
PLxStringToStringMap* plxFetchObjPropMap(PLxObject* object);
void plxNotifyObjCfgChange(PLxObject* object, const char* key);

// Listeners.
void PLxAddListener(PLxObject* object, PLxObject* listener);
void PLxRemListener(PLxObject* object, PLxObject* listener);
PLxListenerGroupLink* PLxGetListeners(PLxObject* object);
void plxIntlAddListener(PLxObject* object, PLxObject* listener);
void plxIntlRemListener(PLxObject* object, PLxObject* listener);
PLxListenerGroup* plxFetchListenerGroup(PLxObject* object, PLxBool create);

// Basic operations.
void PLxBasicObjectFLog(PLxObject* object, PLxEvent* event);
void PLxBasicObjectFCfgChange(PLxObject* object, const char* key);

}  // extern "C"

#endif

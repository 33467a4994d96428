// Toolkit objects: lookup and creation, reference counting, the instance
// registry, properties, listeners and the basic operations.
#include "plxlog/src/PLxObject.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/util/PLxListenerGroup.h"
#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxObjConfig.h"
#include "plxlog/src/PLxParm.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Instance registry: holds one reference of every registered object.
std::map<std::string, PLxObject*>* gInstances = nullptr;

// Counts the nested PLxBasicObjectFLog calls of the current thread. Being per thread, a deep chain
// in one thread does not use up the limit of another.
thread_local int tForwardDepth = 0;

// Only white space separates listener names, so "a,b" is one name. The same set decides in
// PLxBasicObjectFCfgChange whether a list is blank.
const char kListenerDelims[] = " \t\r\n\f\v";

// The registry entry of the object's name, when it is this object's.
bool registered(const PLxObject* obj) {
    if (!gInstances || !obj->name) return false;
    auto it = gInstances->find(obj->name);
    // The pointer is compared as well as the name, because plxIntlGetObject can briefly have a
    // second object with a name that is already taken. Freeing that one must not remove the entry
    // of the first.
    return it != gInstances->end() && it->second == obj;
}

// Ends an object whatever its count is. It is reached when only the registry's reference is left,
// or for a new object that was never registered and still has a count of 0.
void freeObject(PLxObject* obj) {
    PLxObjClass* cls = obj->objClass;
    // The entry goes first, so that a lookup made while the object is being taken apart cannot
    // find it and acquire it.
    if (registered(obj)) plxToolkitRemObjInstance(obj->name);
    // A handler is closed while its name, properties, listeners, formatter and variables are all
    // still in place, since the close operation gets the whole object.
    if (cls->kind == PLX_KIND_HANDLER && cls->close) cls->close(obj);
    plxIntlFreeStringToStringMap(obj->properties);
    obj->properties = nullptr;
    // The group is detached before it is freed, so code reached from the freeing sees an object
    // without listeners and not a half-freed group.
    PLxListenerGroup* group = obj->listeners;
    obj->listeners = nullptr;
    plxIntlFreeListenerGroup(group);
    std::free(obj->name);
    obj->name = nullptr;
    if (cls->freeVars && obj->vars) cls->freeVars(obj->vars);
    obj->vars = nullptr;
    if (cls->kind == PLX_KIND_HANDLER) {
        // Gives back the reference that allocObject took. If the registry's is then the only one
        // left, the formatter is freed in turn.
        PLxObject* formatter = obj->formatter;
        obj->formatter = nullptr;
        plxIntlReleaseObject(formatter);
    } else if (cls->kind == PLX_KIND_FORMATTER) {
        std::free(obj->separator);
        std::free(obj->dateTimeFormat);
    }
    // The record was built by placement new in calloc memory, so it takes an explicit destructor
    // call and std::free; delete would not match.
    obj->~PLxObject();
    std::free(obj);
}

// Builds an object that is neither registered nor acquired: its count is 0 until plxIntlGetObject
// adds the registry's reference and then the caller's. Returns null when memory for the record or
// its name runs out.
PLxObject* allocObject(PLxObjClass* cls, const char* name) {
    void* mem = std::calloc(1, sizeof(PLxObject));
    // The name is copied only if the record was allocated, so the one test of copy covers both
    // failures; freeing a null mem does nothing.
    char* copy = mem ? strdup(name) : nullptr;
    if (!copy) {
        std::free(mem);
        plxIntlLogVA(PLX_LEVEL_ERROR, 20, "PLXBC0020E Out of memory.", 0);
        return nullptr;
    }
    // Constructing in place starts the lifetime of the atomic members, which zeroed memory alone
    // would not do.
    auto* obj = new (mem) PLxObject();
    obj->objClass = cls;
    obj->refCount = 0;
    obj->name = copy;
    obj->enabled.store(1, std::memory_order_relaxed);
    // A logger starts at the debug minimum and other kinds at 0; the configuration applied later
    // may change this.
    obj->level.store(cls->kind == PLX_KIND_LOGGER ? PLX_LEVEL_DEBUG_MIN : 0,
                     std::memory_order_relaxed);
    // This calls back into plxIntlGetObject, which may create the formatter. The handler keeps the
    // acquired reference, and the formatter stays null if the lookup fails.
    if (cls->kind == PLX_KIND_HANDLER)
        obj->formatter = plxIntlGetObject("plxlog.defaultFormatter", "plx_basicformatter");
    obj->vars = cls->allocVars ? cls->allocVars() : nullptr;
    return obj;
}

// A registered object (acquired) as a lookup gives it: of the class asked
// for, or of any class when none is asked for.
PLxObject* registeredAs(PLxObject* obj, const char* objectName, const char* className) {
    if (!obj->objClass) {
        plxIntlLogVA(PLX_LEVEL_ERROR, 60, "PLXBC0060W The object named '%s' is corrupt.", PLX_PARM_STRING,
                     objectName, 0);
        plxIntlReleaseObject(obj);
        return nullptr;
    }
    // The class name must match exactly, including case. Without one, an object of whatever class
    // is accepted.
    if (!className || std::strcmp(obj->objClass->name, className) == 0) return obj;
    plxIntlLogVA(PLX_LEVEL_ERROR, 61,
                 "PLXBC0061W Object '%1$s' exists but is of class '%2$s' instead of '%3$s' .",
                 PLX_PARM_STRING, objectName, PLX_PARM_STRING, obj->objClass->name, PLX_PARM_STRING,
                 className, 0);
    // The lookup acquired the object, so a refusal has to give that reference back. The caller
    // gets null, and no second object is made under the name.
    plxIntlReleaseObject(obj);
    return nullptr;
}

// Finds the class an unregistered object gets from its configuration.
PLxObjClass* configuredClass(const char* name) {
    // Both the configuration and the class name text are held here and given back at the end, on
    // the failing paths too. The text has to last until the message that quotes it is written.
    PLxObjCfg* cfg = plxIntlLogMgrGetCfg(name);
    PLxBool found = 0;
    char* className = plxIntlGetInheritedObjCfgProp(cfg, "className", &found);
    PLxObjClass* cls = nullptr;
    if (className) {
        // Naming a class does not define it. An object whose configuration names a class that is
        // not yet defined cannot be created.
        cls = plxToolkitGetClassDef(className);
        if (!cls)
            plxIntlLogVA(PLX_LEVEL_ERROR, 62,
                         "PLXBC0062W Class '%1$s' must be defined before object '%2$s' can be "
                         "created.",
                         PLX_PARM_STRING, className, PLX_PARM_STRING, name, 0);
    } else {
        plxIntlLogVA(PLX_LEVEL_ERROR, 63,
                     "PLXBC0063W A class must be specified before object '%1$s' can be created.",
                     PLX_PARM_STRING, name, 0);
    }
    std::free(className);
    plxIntlReleaseObjCfg(cfg);
    return cls;
}

// Formatters (and objects without a class) keep no listener group.
bool holdsListeners(const PLxObject* obj) {
    const int32_t kind = plxObjectKind(obj);
    return kind != 0 && kind != PLX_KIND_FORMATTER;
}

// Empties the group but keeps it attached to the object, so later additions reuse it. The removing
// call returns the next link, as the current one must not be used after its removal.
void removeAllListeners(PLxObject* obj) {
    PLxListenerGroup* group = plxFetchListenerGroup(obj, 0);
    PLxListenerGroupLink* link = plxIntlListenerGroupIterator(group);
    while (link) link = plxIntlListenerGroupIterRem(link);
}

// Takes the names one by one. For " h1  h2 " it skips one blank, reads "h1", skips two, reads
// "h2", then skips the last blank and stops at length 0. Null and empty lists add nothing.
void addListenersByName(PLxObject* obj, const char* names) {
    const char* p = names;
    while (p && *p) {
        p += std::strspn(p, kListenerDelims);
        size_t len = std::strcspn(p, kListenerDelims);
        // Trailing white space ends here; without this test an empty name would be looked up.
        if (len == 0) break;
        std::string token(p, len);
        p += len;
        // No class is asked for, so an existing object of another kind is accepted too, and a
        // missing one is created from its configuration. A name that gives no object is skipped
        // and the rest are still added.
        PLxObject* listener = plxIntlGetObject(token.c_str(), nullptr);
        if (!listener) continue;
        plxIntlAddListener(obj, listener);
        // Drops only the reference from the lookup. A newly made listener stays alive through the
        // one its group holds; with just the registry's left it would be freed here.
        plxIntlReleaseObject(listener);
    }
}

// The class description, created when the class has none.
PLxI18Msg* classDescription(PLxObjClass* cls, const char* catalog) {
    if (!cls->description) cls->description = plxIntlAllocI18Msg(catalog, 0, 0, "");
    return cls->description;
}


}  // namespace

// Accepts null and objects without a class, so callers can test the kind without checking the
// pointer first. No kind they compare with is 0.
int32_t plxObjectKind(const PLxObject* object) {
    return object && object->objClass ? object->objClass->kind : 0;
}

// ---- lookup and references -------------------------------------------------

PLxObject* plxIntlGetObject(const char* objectName, const char* className) {
    if (!objectName) return nullptr;
    // An object that exists settles the lookup, even when its class is wrong and the result is
    // null; creation is tried only for a name not in the registry.
    if (PLxObject* obj = plxToolkitGetObjInstance(objectName)) return registeredAs(obj, objectName, className);
    PLxObjClass* cls;
    if (className) {
        cls = plxToolkitGetClassDef(className);
        if (!cls) {
            plxIntlLogVA(PLX_LEVEL_ERROR, 62,
                         "PLXBC0062W Class '%1$s' must be defined before object '%2$s' can be "
                         "created.",
                         PLX_PARM_STRING, className, PLX_PARM_STRING, objectName, 0);
            return nullptr;
        }
    } else {
        cls = configuredClass(objectName);
        if (!cls) return nullptr;
    }
    // The object is not yet visible by name while its class sets up its variables, so a lookup of
    // the same name from there creates another object.
    PLxObject* obj = allocObject(cls, objectName);
    if (!obj) return nullptr;
    // The class's own set-up can make an object of this very name (an id
    // filter's formatter): that object keeps the name, this one goes.
    if (PLxObject* taken = plxToolkitGetObjInstance(objectName)) {
        freeObject(obj);
        return registeredAs(taken, objectName, className);
    }
    plxToolkitAddObjInstance(obj->name, obj);
    // The caller's reference comes before the configuration: a lookup of
    // this name while it applies (a listener naming the object being made)
    // must not release the object down to the registry's reference.
    plxIntlAcquireObject(obj);
    plxIntlLogMgrApplyCfg(obj, obj->name);
    return obj;
}

// The count is a plain integer, so this and the release need the API mutex. Returning the argument
// lets a lookup acquire and return in one step.
PLxObject* plxIntlAcquireObject(PLxObject* object) {
    if (object) ++object->refCount;
    return object;
}

// An object lives until only the registry holds it: a new one has a count of 2, and the caller's
// release makes it 1 and frees it. The next lookup of the name then builds a fresh object from its
// configuration.
void plxIntlReleaseObject(PLxObject* object) {
    if (!object || !object->objClass) return;
    // The test keeps an unsigned count of 0 from wrapping round to 4294967295.
    if (object->refCount > 0) --object->refCount;
    // The close frees every record itself.
    if (plxToolkitIsClosing()) return;
    if (object->refCount == 1) freeObject(object);
}

// Gives a copy that the caller must free, so the text stays valid after the object is gone.
char* plxIntlGetObjectName(PLxObject* object) {
    return object && object->name ? strdup(object->name) : nullptr;
}

// The description is kept by the class, so objects of one class give the same text.
char* plxIntlGetObjectDesc(PLxObject* object) {
    if (!object || !object->objClass || !object->objClass->description) return nullptr;
    return plxIntlBindI18Msg(object->objClass->description);
}

// A filter whose class has no test of its own lets nothing through, and neither does an object of
// another kind or a null event. Other non-zero answers become 1.
PLxBool plxIntlIsLoggableByFilter(PLxObject* filter, PLxEvent* event) {
    if (!event || plxObjectKind(filter) != PLX_KIND_FILTER || !filter->objClass->isLoggable)
        return 0;
    return filter->objClass->isLoggable(filter, event) ? 1 : 0;
}

PLxObject* PLxGetObject(const char* objectName, const char* className) {
    return plxLocked(static_cast<PLxObject*>(nullptr), [&] { return plxIntlGetObject(objectName, className); });
}

PLxObject* PLxAcquireObject(PLxObject* object) {
    if (!object) return nullptr;
    return plxLocked(static_cast<PLxObject*>(nullptr), [&] { return plxIntlAcquireObject(object); });
}

void PLxReleaseObject(PLxObject* object) {
    if (!object) return;
    plxLockedVoid([&] {
        // Objects do not outlive the toolkit: after a close there is nothing
        // left to release.
        if (plxToolkitIsOpen()) plxIntlReleaseObject(object);
    });
}

char* PLxGetObjectName(PLxObject* object) {
    return plxLocked(static_cast<char*>(nullptr), [&] { return plxIntlGetObjectName(object); });
}

char* PLxGetObjectDesc(PLxObject* object) {
    return plxLocked(static_cast<char*>(nullptr), [&] { return plxIntlGetObjectDesc(object); });
}

// Compares identity only: two objects with equal settings are still different.
PLxBool PLxAreObjectsEqual(PLxObject* a, PLxObject* b) { return a == b ? 1 : 0; }

PLxBool plxIntlIsObjectEnabled(PLxObject* object) {
    return object && object->enabled.load(std::memory_order_relaxed) ? 1 : 0;
}

// Reads the atomic flag under a call guard, not through plxLocked as most of the public functions
// here do.
PLxBool PLxIsObjectEnabled(PLxObject* object) {
    PLxCallGuard call;
    return call.Open() && plxIntlIsObjectEnabled(object);
}

void PLxSetObjectEnabled(PLxObject* object, PLxBool enabled) {
    PLxCallGuard call;
    // The value is reduced to 0 or 1 before it goes into the 8-bit flag, so a wider non-zero value
    // cannot be cut down to 0.
    if (call.Open() && object) object->enabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

PLxBool PLxIsLoggableByFilter(PLxObject* filter, PLxEvent* event) {
    return plxLocked(PLxBool(0), [&] { return plxIntlIsLoggableByFilter(filter, event); });
}

// ---- instance registry -----------------------------------------------------

void plxToolkitAddObjInstance(const char* name, PLxObject* object) {
    if (!name || !object) return;
    if (!gInstances) gInstances = new (std::nothrow) std::map<std::string, PLxObject*>();
    if (!gInstances) return;
    // An existing entry wins. emplace then leaves the map as it was and the new object gets no
    // reference, so the count goes up only for an object that is really registered.
    auto result = gInstances->emplace(name, object);
    if (result.second) plxIntlAcquireObject(object);
}

// The result is acquired, so each successful lookup needs a matching release, even one made just
// to see whether a name is taken.
PLxObject* plxToolkitGetObjInstance(const char* name) {
    if (!name || !gInstances) return nullptr;
    auto it = gInstances->find(name);
    return it == gInstances->end() ? nullptr : plxIntlAcquireObject(it->second);
}

void plxToolkitRemObjInstance(const char* name) {
    if (!name || !gInstances) return;
    auto it = gInstances->find(name);
    if (it == gInstances->end()) return;
    PLxObject* obj = it->second;
    // The object pointer is read before this, as erasing the entry makes the iterator invalid.
    gInstances->erase(it);
    // The registry's reference goes with the entry; nothing more happens.
    if (obj->refCount > 0) --obj->refCount;
}

// Frees the registered objects whatever their counts are. It relies on the toolkit being marked as
// closing, because a release would otherwise free objects while the loops are walking the map.
void plxFreeInstancesMap(void) {
    if (!gInstances) return;
    // Variables and formatters first, so that files are closed while every
    // object still exists; then the listener groups; then the records.
    for (auto& entry : *gInstances) {
        PLxObject* obj = entry.second;
        PLxObjClass* cls = obj->objClass;
        if (cls && cls->freeVars && obj->vars) cls->freeVars(obj->vars);
        obj->vars = nullptr;
        if (plxObjectKind(obj) == PLX_KIND_HANDLER) {
            // During the close this only lowers the formatter's count; the last loop frees its
            // record.
            plxIntlReleaseObject(obj->formatter);
            obj->formatter = nullptr;
        }
    }
    for (auto& entry : *gInstances) {
        PLxObject* obj = entry.second;
        PLxListenerGroup* group = obj->listeners;
        obj->listeners = nullptr;
        // Groups refer to other registered objects, so all of them go before the first record is
        // freed. In a single loop, a group could reach a listener that is already gone.
        plxIntlFreeListenerGroup(group);
    }
    auto* instances = gInstances;
    // Cleared before the records go, so that from here on a lookup finds no registry and not an
    // entry whose object is freed.
    gInstances = nullptr;
    for (auto& entry : *instances) {
        PLxObject* obj = entry.second;
        plxIntlFreeStringToStringMap(obj->properties);
        std::free(obj->name);
        if (plxObjectKind(obj) == PLX_KIND_FORMATTER) {
            std::free(obj->separator);
            std::free(obj->dateTimeFormat);
        }
        obj->~PLxObject();
        std::free(obj);
    }
    delete instances;
}

// ---- properties ------------------------------------------------------------

PLxStringToStringMap* plxFetchObjPropMap(PLxObject* object) {
    // The map is created on first use, by setters only; the getters test the field directly, so
    // reading never allocates one. A null result for a real object means that the allocation
    // failed.
    if (!object) return nullptr;
    if (!object->properties) object->properties = plxIntlAllocStringToStringMap();
    return object->properties;
}

void plxNotifyObjCfgChange(PLxObject* object, const char* key) {
    // Tells the class which key changed but not the value, which the class reads back from the
    // properties.
    if (object && object->objClass && object->objClass->cfgChange)
        object->objClass->cfgChange(object, key);
}

namespace {
void clearFound(PLxBool* found) {
    // Run before the argument checks of each getter, so an early return also reports "not found"
    // and leaves no old value in the caller's variable.
    if (found) *found = 0;
}
}  // namespace

// The text is the caller's to free, as PLxBasicObjectFCfgChange does.
char* plxIntlGetObjProp(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return nullptr;
    return PLxGetMapProp(object->properties, key, found);
}

PLxBool plxIntlGetObjPropBool(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return 0;
    return PLxGetMapPropBool(object->properties, key, found);
}

// A 0 can be the stored value or stand for a missing one; only found tells them apart. The other
// numeric getters work in the same way.
int32_t plxIntlGetObjPropInt(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return 0;
    return PLxGetMapPropInt(object->properties, key, found);
}

int64_t plxIntlGetObjPropLong(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return 0;
    return PLxGetMapPropLong(object->properties, key, found);
}

float plxIntlGetObjPropFloat(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return 0.0f;
    return PLxGetMapPropFloat(object->properties, key, found);
}

double plxIntlGetObjPropDouble(PLxObject* object, const char* key, PLxBool* found) {
    clearFound(found);
    if (!object || !key || !object->properties) return 0.0;
    return PLxGetMapPropDouble(object->properties, key, found);
}

void plxIntlSetObjProp(PLxObject* object, const char* key, const char* text) {
    if (!object || !key) return;
    PLxStringToStringMap* map = plxFetchObjPropMap(object);
    if (!map) return;
    PLxSetMapProp(map, key, text);
    // The value has to be stored first, because the class reads it back by key. The class is told
    // on every set, even if the text is the same as before.
    plxNotifyObjCfgChange(object, key);
}

char* PLxGetObjProp(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(static_cast<char*>(nullptr), [&] { return plxIntlGetObjProp(object, key, found); });
}

PLxBool PLxGetObjPropBool(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(PLxBool(0), [&] { return plxIntlGetObjPropBool(object, key, found); });
}

int32_t PLxGetObjPropInt(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(int32_t(0), [&] { return plxIntlGetObjPropInt(object, key, found); });
}

int64_t PLxGetObjPropLong(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(int64_t(0), [&] { return plxIntlGetObjPropLong(object, key, found); });
}

float PLxGetObjPropFloat(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(0.0f, [&] { return plxIntlGetObjPropFloat(object, key, found); });
}

double PLxGetObjPropDouble(PLxObject* object, const char* key, PLxBool* found) {
    return plxLocked(0.0, [&] { return plxIntlGetObjPropDouble(object, key, found); });
}

void PLxSetObjProp(PLxObject* object, const char* key, const char* text) {
    plxLockedVoid([&] { plxIntlSetObjProp(object, key, text); });
}

namespace {
// Stores a typed value through the map setter, then tells the class.
template <typename Setter>
void setTyped(PLxObject* object, const char* key, Setter set) {
    // Storing and notifying happen in one locked step, so no other locked call can see the new
    // value before the class has acted on it.
    plxLockedVoid([&] {
        if (!object || !key) return;
        PLxStringToStringMap* map = plxFetchObjPropMap(object);
        if (!map) return;
        set(map);
        plxNotifyObjCfgChange(object, key);
    });
}
}  // namespace

void PLxSetObjPropBool(PLxObject* object, const char* key, PLxBool value) {
    // Each typed setter passes in only its own map call; the checks, the locking and the
    // notification are those of setTyped.
    setTyped(object, key, [&](PLxStringToStringMap* m) { PLxSetMapPropBool(m, key, value); });
}

void PLxSetObjPropInt(PLxObject* object, const char* key, int32_t value) {
    setTyped(object, key, [&](PLxStringToStringMap* m) { PLxSetMapPropInt(m, key, value); });
}

void PLxSetObjPropLong(PLxObject* object, const char* key, int64_t value) {
    setTyped(object, key, [&](PLxStringToStringMap* m) { PLxSetMapPropLong(m, key, value); });
}

void PLxSetObjPropFloat(PLxObject* object, const char* key, float value) {
    setTyped(object, key, [&](PLxStringToStringMap* m) { PLxSetMapPropFloat(m, key, value); });
}

void PLxSetObjPropDouble(PLxObject* object, const char* key, double value) {
    setTyped(object, key, [&](PLxStringToStringMap* m) { PLxSetMapPropDouble(m, key, value); });
}

// ---- listeners -------------------------------------------------------------

PLxListenerGroup* plxFetchListenerGroup(PLxObject* object, PLxBool create) {
    // The kind decides before the field is looked at, so a formatter gets no group even when
    // create is set. Callers must expect null.
    if (!holdsListeners(object)) return nullptr;
    if (!object->listeners && create) object->listeners = plxIntlAllocListenerGroup();
    return object->listeners;
}

void plxIntlAddListener(PLxObject* object, PLxObject* listener) {
    if (!listener) return;
    // The first listener creates the group. For a formatter there is none, and the addition is
    // dropped without a message.
    PLxListenerGroup* group = plxFetchListenerGroup(object, 1);
    if (group) plxIntlListenerGroupAdd(group, listener);
}

void plxIntlRemListener(PLxObject* object, PLxObject* listener) {
    if (!listener) return;
    // Removal does not create a group, since an object without one has nothing to remove.
    PLxListenerGroup* group = plxFetchListenerGroup(object, 0);
    if (group) plxIntlListenerGroupRem(group, listener);
}

void PLxAddListener(PLxObject* object, PLxObject* listener) {
    plxLockedVoid([&] { plxIntlAddListener(object, listener); });
}

void PLxRemListener(PLxObject* object, PLxObject* listener) {
    plxLockedVoid([&] { plxIntlRemListener(object, listener); });
}

PLxListenerGroupLink* PLxGetListeners(PLxObject* object) {
    return plxLocked(static_cast<PLxListenerGroupLink*>(nullptr), [&] { return plxIntlListenerGroupIterator(plxFetchListenerGroup(object, 0)); });
}

// ---- basic operations ------------------------------------------------------

void PLxBasicObjectFLog(PLxObject* object, PLxEvent* event) {
    if (!object || !object->enabled.load(std::memory_order_relaxed)) return;
    // Listener cycles (a handler listening to itself, a -> b -> a) end here.
    if (tForwardDepth >= PLX_MAX_FORWARD_DEPTH) return;
    // Declared after the limit test, so a call turned away there is not counted; the guard covers
    // the whole loop, including nested calls.
    PLxDepthGuard guard(tForwardDepth);
    PLxListenerGroupLink* link = plxIntlListenerGroupIterator(plxFetchListenerGroup(object, 0));
    // Only loggers report having no listeners; filters and handlers may be the end of a chain. The
    // toolkit's own logger is left out too and stays silent.
    if (!link && plxObjectKind(object) == PLX_KIND_LOGGER && object != plxToolkitLogger()) {
        plxIntlLogVA(PLX_LEVEL_ERROR, 1, "PLXLG01E No listeners are registered with the logger %s.",
                     PLX_PARM_STRING, object->name, 0);
        return;
    }
    while (link) {
        // The next link is read before the listener runs, so the loop does not go back to the
        // current link after code that may change the group.
        PLxListenerGroupLink* next = plxIntlListenerGroupIterNext(link);
        PLxObject* listener = plxIntlListenerGroupIterGet(link);
        int32_t kind = plxObjectKind(listener);
        // Listeners of other kinds can be in the group, since adding does not check the kind; they
        // are passed over here.
        if ((kind == PLX_KIND_FILTER || kind == PLX_KIND_HANDLER) && listener->objClass->process)
            listener->objClass->process(listener, event);
        // The reference from the iterator keeps the listener alive while it handles the event,
        // even if that removes it from the group.
        plxIntlReleaseObject(listener);
        link = next;
    }
}

// Applies the keys common to the classes; other keys change nothing. The new value is already in
// the object's properties when this runs.
void PLxBasicObjectFCfgChange(PLxObject* object, const char* key) {
    if (!object || !object->objClass || !key) return;
    PLxObjClass* cls = object->objClass;
    PLxBool found = 0;
    if (std::strcmp(key, "listenerNames") == 0) {
        // The new list replaces the old one and is not merged with it: after "a b", setting "b"
        // leaves only b. Listeners added by a direct call go as well.
        removeAllListeners(object);
        char* names = plxIntlGetObjProp(object, key, &found);
        if (holdsListeners(object))
            addListenersByName(object, names);
        else if (names && names[std::strspn(names, kListenerDelims)] != '\0')
            // Looking the names up could only create objects nobody holds.
            plxIntlLogVA(PLX_LEVEL_WARN, 64,
                         "PLXBC0064W Object '%1$s' cannot have listeners; its listener names '%2$s' "
                         "are ignored.",
                         PLX_PARM_STRING, object->name, PLX_PARM_STRING, names, 0);
        std::free(names);
        return;
    }
    if (std::strcmp(key, "descriptionSet") == 0 || std::strcmp(key, "descriptionKey") == 0) {
        int32_t value = plxIntlGetObjPropInt(object, key, &found);
        // A missing number must not overwrite the set or key with 0.
        if (!found) return;
        // The description is shared by the class, so setting it through one object changes it for
        // the others of that class too.
        PLxI18Msg* desc = classDescription(cls, nullptr);
        if (!desc) return;
        if (std::strcmp(key, "descriptionSet") == 0)
            PLxSetI18MsgSet(desc, static_cast<uint32_t>(value));
        else
            PLxSetI18MsgKey(desc, static_cast<uint32_t>(value));
        return;
    }
    char* text = plxIntlGetObjProp(object, key, &found);
    if (!text) return;
    if (std::strcmp(key, "description") == 0) {
        PLxI18Msg* desc = classDescription(cls, nullptr);
        if (desc) PLxSetI18MsgTxt(desc, text);
    } else if (std::strcmp(key, "descriptionFile") == 0) {
        // The catalog name is used to create a missing description, but one that already exists
        // needs the separate call below to change it.
        PLxI18Msg* desc = classDescription(cls, text);
        if (desc) PLxSetI18MsgCat(desc, text);
    } else if (std::strcmp(key, "logging") == 0) {
        // Words other than these four leave the flag as it was, so a misspelt value neither
        // enables nor disables the object.
        if (QusStringICmp(text, "on") == 0 || QusStringICmp(text, "true") == 0)
            object->enabled.store(1, std::memory_order_relaxed);
        else if (QusStringICmp(text, "off") == 0 || QusStringICmp(text, "false") == 0)
            object->enabled.store(0, std::memory_order_relaxed);
    }
    std::free(text);
}

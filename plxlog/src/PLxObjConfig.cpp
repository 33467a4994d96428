// Object configurations: named, reference-counted property sets linked to
// the configuration of their nearest dotted prefix.
#include "plxlog/src/PLxObjConfig.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/util/PLxStringGroup.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Parent chains are prefixes of the name unless a caller links them by
// hand; this bounds a hand-made cycle.
constexpr int kMaxChainDepth = 256;

// Holds named property sets and answers lookups by walking from a configuration up through its
// ancestors until one has the key. Links between configurations are stored as names, not pointers,
// and resolved through the log manager at each use, so a link keeps nothing alive. The internal
// forms do the work and take no lock; the public forms wrap them in the toolkit's locking helpers,
// so code already inside the lock calls the internal ones. A configuration is freed when its
// reference count falls to 0, and texts returned by name and property lookups belong to the
// caller.
bool isRoot(const char* name) { return !name || std::strcmp(name, "/") == 0; }

void clearFound(PLxBool* found) {
    if (found) *found = 0;
}

char* inheritedProp(PLxObjCfg* cfg, const char* key, PLxBool* found, int depth) {
    // Ends the walk at the top of the chain, where parent is null, as well as at the depth limit.
    if (!cfg || !key || depth > kMaxChainDepth) return nullptr;
    PLxBool here = 0;
    char* value = cfg->properties ? PLxGetMapProp(cfg->properties, key, &here) : nullptr;
    // The nearest setting wins: if "a.b" and "a" both hold the key, a lookup from "a.b.c" takes
    // the one in "a.b" and never reaches "a". The presence flag decides, not the value, so a key
    // that is present ends the search whatever its value.
    if (here) {
        if (found) *found = 1;
        return value;
    }
    std::free(value);
    // The same parent that applying the chain finds, also for a
    // configuration registered before its parent existed.
    char* parentName = plxLogMgrGetParentConfigName(cfg);
    PLxObjCfg* parent = isRoot(parentName) ? nullptr : plxIntlLogMgrGetCfg(parentName);
    std::free(parentName);
    // The parent is released only after the recursion, since its properties and name are read
    // during it. The result is a separate text and outlives that release.
    char* result = inheritedProp(parent, key, found, depth + 1);
    plxIntlReleaseObjCfg(parent);
    return result;
}


// Typed inherited lookups through the property-text conversions.
template <typename T, typename Conv>
T typedProp(PLxObjCfg* cfg, const char* key, PLxBool* found, Conv conv) {
    return plxLocked<T>(T(0), [&] {
        // Cleared first, because the conversion runs only when the key exists; a missing key gives
        // 0 with found unset.
        clearFound(found);
        PLxBool exists = 0;
        char* text = plxIntlGetInheritedObjCfgProp(cfg, key, &exists);
        // The conversion gets the caller's found flag and not the local exists, so what the caller
        // sees is the conversion's verdict on the text.
        T value = exists ? conv(text, found) : T(0);
        std::free(text);
        return value;
    });
}

template <typename Setter>
void setTyped(PLxObjCfg* cfg, const char* key, Setter set) {
    plxLockedVoid([&] {
        if (!cfg || !key) return;
        // Typed values go into this configuration's own map, so they override an inherited value
        // and leave the ancestors unchanged.
        PLxStringToStringMap* map = plxFetchObjCfgPropMap(cfg);
        if (map) set(map);
    });
}

}  // namespace

// ---- internal forms --------------------------------------------------------

PLxObjCfg* plxIntlAllocObjCfg(const char* name) {
    if (!name) return nullptr;
    auto* cfg = static_cast<PLxObjCfg*>(std::calloc(1, sizeof(PLxObjCfg)));
    if (!cfg) return nullptr;
    cfg->name = strdup(name);
    if (!cfg->name) {
        std::free(cfg);
        return nullptr;
    }
    // The first reference belongs to the caller, who must release it.
    cfg->refCount = 1;
    return cfg;
}

PLxObjCfg* plxIntlAcquireObjCfg(PLxObjCfg* cfg) {
    // A plain increment, so it relies on the lock that the public form takes.
    if (cfg) ++cfg->refCount;
    return cfg;
}

void plxIntlReleaseObjCfg(PLxObjCfg* cfg) {
    // A count already at 0 is left alone, so it cannot drop below zero and free the parts again.
    if (!cfg || cfg->refCount == 0) return;
    if (--cfg->refCount > 0) return;
    std::free(cfg->name);
    std::free(cfg->parentName);
    plxIntlFreeStringGroup(cfg->children);
    plxIntlFreeStringToStringMap(cfg->properties);
    std::free(cfg);
}

char* plxIntlObjCfgGetName(PLxObjCfg* cfg) { return cfg ? strdup(cfg->name) : nullptr; }

// Uses the stored parent name, whereas property lookup works the parent out through the log
// manager; the two can differ after a link made by hand. A parent that is unset or is the root "/"
// gives null. The result must be released.
PLxObjCfg* plxIntlObjCfgGetParent(PLxObjCfg* cfg) {
    if (!cfg || isRoot(cfg->parentName)) return nullptr;
    return plxIntlLogMgrGetCfg(cfg->parentName);
}

void plxIntlObjCfgSetParent(PLxObjCfg* cfg, PLxObjCfg* parent) {
    if (!cfg || !parent || !parent->name) return;
    if (cfg->parentName && std::strcmp(cfg->parentName, parent->name) == 0) return;
    // The new name is copied before the old one is freed, so running out of memory keeps the
    // former link. A null parent is ignored, which means a link can be replaced here but not
    // removed.
    char* copy = strdup(parent->name);
    if (!copy) return;
    std::free(cfg->parentName);
    cfg->parentName = copy;
}

// Updates both sides: the child's name joins this configuration's group, and the child records
// this one as its parent. No reference to the child is taken.
void plxIntlObjCfgAddChild(PLxObjCfg* cfg, PLxObjCfg* child) {
    if (!cfg || !child) return;
    if (!cfg->children) cfg->children = plxIntlAllocStringGroup();
    if (cfg->children) plxIntlStringGroupAdd(cfg->children, child->name);
    plxIntlObjCfgSetParent(child, cfg);
}

// Only the name in the group is removed; the child's own parent name stays as it was.
void plxIntlObjCfgRemChild(PLxObjCfg* cfg, PLxObjCfg* child) {
    if (cfg && child && cfg->children) plxIntlStringGroupRem(cfg->children, child->name);
}

PLxStringGroupLink* plxIntlObjCfgChildrenNames(PLxObjCfg* cfg) {
    return cfg ? plxIntlStringGroupIterator(cfg->children) : nullptr;
}

PLxStringToStringMapNode* plxIntlObjCfgProperties(PLxObjCfg* cfg) {
    return cfg ? plxIntlStringToStringMapIterator(cfg->properties) : nullptr;
}

char* plxIntlGetInheritedObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    // Needed because the walk sets the flag only on success and would otherwise leave the caller's
    // old value in place.
    clearFound(found);
    return inheritedProp(cfg, key, found, 0);
}

// The map is made on first use, so a configuration with no settings has none. Callers must allow
// for null when the allocation fails.
PLxStringToStringMap* plxFetchObjCfgPropMap(PLxObjCfg* cfg) {
    if (!cfg) return nullptr;
    if (!cfg->properties) cfg->properties = plxIntlAllocStringToStringMap();
    return cfg->properties;
}

void plxIntlSetObjCfgProp(PLxObjCfg* cfg, const char* key, const char* value) {
    if (!cfg || !key) return;
    PLxStringToStringMap* map = plxFetchObjCfgPropMap(cfg);
    if (map) PLxSetMapProp(map, key, value);
}

// ---- public forms ----------------------------------------------------------

PLxObjCfg* PLxAllocObjCfg(const char* name) {
    return plxLocked<PLxObjCfg*>(nullptr, [&] { return plxIntlAllocObjCfg(name); });
}

PLxObjCfg* PLxAcquireObjCfg(PLxObjCfg* cfg) {
    return plxLocked<PLxObjCfg*>(nullptr, [&] { return plxIntlAcquireObjCfg(cfg); });
}

void PLxReleaseObjCfg(PLxObjCfg* cfg) {
    plxLockedVoid([&] { plxIntlReleaseObjCfg(cfg); });
}

char* PLxObjCfgGetName(PLxObjCfg* cfg) {
    return plxLocked<char*>(nullptr, [&] { return plxIntlObjCfgGetName(cfg); });
}

PLxBool PLxObjCfgIsFromFile(PLxObjCfg* cfg) {
    return plxLocked<PLxBool>(0, [&] { return PLxBool(cfg && cfg->fromFile ? 1 : 0); });
}

void PLxObjCfgSetFromFile(PLxObjCfg* cfg, PLxBool fromFile) {
    plxLockedVoid([&] {
        // Any nonzero value is stored as 1.
        if (cfg) cfg->fromFile = fromFile ? 1 : 0;
    });
}

PLxObjCfg* PLxObjCfgGetParent(PLxObjCfg* cfg) {
    return plxLocked<PLxObjCfg*>(nullptr, [&] { return plxIntlObjCfgGetParent(cfg); });
}

void PLxObjCfgSetParent(PLxObjCfg* cfg, PLxObjCfg* parent) {
    plxLockedVoid([&] { plxIntlObjCfgSetParent(cfg, parent); });
}

void PLxObjCfgAddChild(PLxObjCfg* cfg, PLxObjCfg* child) {
    plxLockedVoid([&] { plxIntlObjCfgAddChild(cfg, child); });
}

void PLxObjCfgRemChild(PLxObjCfg* cfg, PLxObjCfg* child) {
    plxLockedVoid([&] { plxIntlObjCfgRemChild(cfg, child); });
}

// The lock covers only the making of the iterator, not the caller's walk through it afterwards.
PLxStringGroupLink* PLxObjCfgChildrenNames(PLxObjCfg* cfg) {
    return plxLocked<PLxStringGroupLink*>(nullptr, [&] { return plxIntlObjCfgChildrenNames(cfg); });
}

PLxStringToStringMapNode* PLxObjCfgProperties(PLxObjCfg* cfg) {
    return plxLocked<PLxStringToStringMapNode*>(nullptr,
                                             [&] { return plxIntlObjCfgProperties(cfg); });
}

char* PLxGetInheritedObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    // Cleared outside the locked body, so found has a defined value whether or not that body runs.
    clearFound(found);
    return plxLocked<char*>(nullptr, [&] { return plxIntlGetInheritedObjCfgProp(cfg, key, found); });
}

// Despite the plainer name this searches the ancestors too, so a hit does not show that cfg itself
// holds the key.
char* PLxGetObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return PLxGetInheritedObjCfgProp(cfg, key, found);
}

// The typed getters differ only in result type and conversion; each goes through the same
// inherited lookup and frees the text itself, so the caller has nothing to release.
PLxBool PLxGetObjCfgPropBool(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return typedProp<PLxBool>(cfg, key, found, plxPropStrToBool);
}

int32_t PLxGetObjCfgPropInt(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return typedProp<int32_t>(cfg, key, found, plxPropStrToInt32);
}

int64_t PLxGetObjCfgPropLong(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return typedProp<int64_t>(cfg, key, found, plxPropStrToInt64);
}

float PLxGetObjCfgPropFloat(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return typedProp<float>(cfg, key, found, plxPropStrToFloat32);
}

double PLxGetObjCfgPropDouble(PLxObjCfg* cfg, const char* key, PLxBool* found) {
    return typedProp<double>(cfg, key, found, plxPropStrToFloat64);
}

void PLxSetObjCfgProp(PLxObjCfg* cfg, const char* key, const char* value) {
    plxLockedVoid([&] { plxIntlSetObjCfgProp(cfg, key, value); });
}

// The typed setters do nothing on a null cfg or key. The map functions turn the value into text,
// the form that the typed getters read back.
void PLxSetObjCfgPropBool(PLxObjCfg* cfg, const char* key, PLxBool value) {
    setTyped(cfg, key, [&](PLxStringToStringMap* m) { PLxSetMapPropBool(m, key, value); });
}

void PLxSetObjCfgPropInt(PLxObjCfg* cfg, const char* key, int32_t value) {
    setTyped(cfg, key, [&](PLxStringToStringMap* m) { PLxSetMapPropInt(m, key, value); });
}

void PLxSetObjCfgPropLong(PLxObjCfg* cfg, const char* key, int64_t value) {
    setTyped(cfg, key, [&](PLxStringToStringMap* m) { PLxSetMapPropLong(m, key, value); });
}

void PLxSetObjCfgPropFloat(PLxObjCfg* cfg, const char* key, float value) {
    setTyped(cfg, key, [&](PLxStringToStringMap* m) { PLxSetMapPropFloat(m, key, value); });
}

void PLxSetObjCfgPropDouble(PLxObjCfg* cfg, const char* key, double value) {
    setTyped(cfg, key, [&](PLxStringToStringMap* m) { PLxSetMapPropDouble(m, key, value); });
}

// The log manager: registry of object configurations, parent links and
// applying a configuration chain to an object.
#include "plxlog/src/PLxLogManager.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "plxlog/src/PLxObjConfig.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/util/PLxStringGroup.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Keeps named configurations in a process-wide map and links each one to a parent, so that an
// object can be given the properties of a whole chain. Looking up an unknown name creates and
// registers it, which in turn looks up or creates its parent. Applying walks up to the topmost
// ancestor first and then sets properties on the way down. The registry, the name group and the
// initialised flag are shared by all functions; the plxIntl forms expect the API mutex to be held,
// and the PLx forms take it. plxInitLogMgr has to succeed before anything can be registered.
constexpr int kMaxChainDepth = 256;
const char kRoot[] = "/";

bool gInitialised = false;
// Holds one reference of every registered configuration.
std::map<std::string, PLxObjCfg*>* gRegistry = nullptr;
PLxStringGroup* gNames = nullptr;

// A null name counts as the root, which is never stored as a configuration.
bool isRoot(const char* name) { return !name || std::strcmp(name, kRoot) == 0; }

PLxObjCfg* registered(const char* name) {
    if (!gRegistry || !name) return nullptr;
    auto it = gRegistry->find(name);
    return it == gRegistry->end() ? nullptr : it->second;
}

bool applyChain(PLxObject* object, const char* name, int depth) {
    // Stops parent names that form a loop. The failure ends only the climb: the levels below still
    // apply their properties.
    if (depth > kMaxChainDepth) return false;
    PLxObjCfg* cfg = plxIntlLogMgrGetCfg(name);
    if (!cfg) return false;
    char* parent = plxLogMgrGetParentConfigName(cfg);
    // Ancestors go first so that nearer configurations overwrite them: if "a" sets level to INFO
    // and "a.b" sets it to ERROR, an object given "a.b" ends with ERROR.
    if (parent && !isRoot(parent)) applyChain(object, parent, depth + 1);
    std::free(parent);
    // Copy first: applying a property may create other objects and
    // configurations.
    std::vector<std::pair<std::string, std::string>> props;
    for (PLxStringToStringMapNode* node = plxIntlStringToStringMapIterator(cfg->properties); node;
         node = plxIntlStringToStringMapIterNext(node)) {
        char* key = plxIntlStringToStringMapIterGetKey(node);
        char* value = plxIntlStringToStringMapIterGetVal(node);
        // A property without a value is applied as an empty text.
        if (key) props.emplace_back(key, value ? value : "");
        std::free(key);
        std::free(value);
    }
    for (const auto& prop : props) plxIntlSetObjProp(object, prop.first.c_str(), prop.second.c_str());
    plxIntlReleaseObjCfg(cfg);
    return true;
}


}  // namespace

void plxInitLogMgr(void) {
    if (gInitialised) return;
    gRegistry = new (std::nothrow) std::map<std::string, PLxObjCfg*>();
    gNames = plxIntlAllocStringGroup();
    // Both containers or neither: after a failure the flag stays false, and a later call can try
    // again.
    if (!gRegistry || !gNames) {
        delete gRegistry;
        gRegistry = nullptr;
        plxIntlFreeStringGroup(gNames);
        gNames = nullptr;
        return;
    }
    gInitialised = true;
}

void plxCloseLogMgr(void) {
    if (!gInitialised) return;
    // The flag and the registry pointer are cleared before the references are released, so a
    // lookup made during the release finds an empty, closed manager and not a half-destroyed map.
    gInitialised = false;
    auto* registry = gRegistry;
    gRegistry = nullptr;
    for (auto& entry : *registry) plxIntlReleaseObjCfg(entry.second);
    delete registry;
    plxIntlFreeStringGroup(gNames);
    gNames = nullptr;
}

PLxBool plxLogMgrIsInitialised(void) { return gInitialised ? 1 : 0; }

char* plxLogMgrGetParentConfigName(PLxObjCfg* cfg) {
    if (!cfg) return nullptr;
    // An explicit parent name wins, even if nothing is registered under it yet.
    if (cfg->parentName) return strdup(cfg->parentName);
    std::string name = cfg->name;
    // Cuts the name at its last dot until a registered one is found: "a.b.c" tries "a.b", then
    // "a". The hit is stored in the configuration, so the next call returns it without searching.
    for (size_t dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
        name.resize(dot);
        PLxObjCfg* parent = registered(name.c_str());
        if (parent) {
            plxIntlObjCfgSetParent(cfg, parent);
            return strdup(parent->name);
        }
    }
    // The root is returned but not stored, so an ancestor registered later can still be found.
    return strdup(kRoot);
}

PLxObjCfg* plxIntlLogMgrGetCfg(const char* name) {
    // The root and a closed manager both give null. Otherwise the caller receives a reference that
    // it must release.
    if (isRoot(name) || !gInitialised) return nullptr;
    PLxObjCfg* cfg = registered(name);
    if (cfg) return plxIntlAcquireObjCfg(cfg);
    cfg = plxIntlAllocObjCfg(name);
    if (!cfg) return nullptr;
    // The registry takes a reference of its own here; the one from the allocation goes to the
    // caller.
    plxIntlLogMgrAddCfg(cfg);
    return cfg;
}

PLxBool plxIntlLogMgrHasCfg(const char* name) { return registered(name) ? 1 : 0; }

void plxIntlLogMgrAddCfg(PLxObjCfg* cfg) {
    // The first configuration registered under a name stays; replacing it takes
    // plxIntlLogMgrUpdateCfg.
    if (!cfg || !gInitialised || isRoot(cfg->name) || registered(cfg->name)) return;
    // Entered before the parent is looked up: a configuration that names itself as parent then
    // finds itself, and no second one is created under that name.
    gRegistry->emplace(cfg->name, plxIntlAcquireObjCfg(cfg));
    char* parentName = plxLogMgrGetParentConfigName(cfg);
    // A named parent that does not exist yet is created here, and so are its own missing parents,
    // through the same two functions.
    PLxObjCfg* parent = isRoot(parentName) ? nullptr : plxIntlLogMgrGetCfg(parentName);
    std::free(parentName);
    if (parent) {
        plxIntlObjCfgSetParent(cfg, parent);
        plxIntlObjCfgAddChild(parent, cfg);
        plxIntlReleaseObjCfg(parent);
    }
    plxIntlStringGroupAdd(gNames, cfg->name);
}

void plxIntlLogMgrRemCfg(PLxObjCfg* cfg) {
    if (!cfg || !gRegistry) return;
    // The search goes by name, so the registered object may be a different one from cfg; from here
    // on only the registered one is used.
    auto it = gRegistry->find(cfg->name);
    if (it == gRegistry->end()) return;
    // Held for the whole operation: the registry's reference goes first.
    PLxObjCfg* self = it->second;
    gRegistry->erase(it);
    PLxObjCfg* parent = plxIntlObjCfgGetParent(self);
    plxIntlObjCfgRemChild(parent, self);
    std::vector<std::string> children;
    // The names are copied first because the next loop removes children from this same group.
    for (PLxStringGroupLink* link = plxIntlStringGroupIterator(self->children); link;
         link = plxIntlStringGroupIterNext(link)) {
        char* child = plxIntlStringGroupIterGet(link);
        if (child) children.emplace_back(child);
        std::free(child);
    }
    for (const std::string& name : children) {
        PLxObjCfg* child = plxIntlLogMgrGetCfg(name.c_str());
        plxIntlObjCfgRemChild(self, child);
        // Children move up to the removed configuration's parent, so the chain stays connected;
        // without a parent they are only detached.
        if (parent) plxIntlObjCfgAddChild(parent, child);
        plxIntlReleaseObjCfg(child);
    }
    plxIntlReleaseObjCfg(parent);
    plxIntlStringGroupRem(gNames, self->name);
    plxIntlReleaseObjCfg(self);
}

void plxIntlLogMgrUpdateCfg(PLxObjCfg* cfg) {
    if (!cfg || !registered(cfg->name)) return;
    // Removing drops the registry's reference, which may be the last one; this extra reference
    // keeps cfg alive until it is added again.
    plxIntlAcquireObjCfg(cfg);
    plxIntlLogMgrRemCfg(cfg);
    plxIntlLogMgrAddCfg(cfg);
    plxIntlReleaseObjCfg(cfg);
}

PLxStringGroupLink* plxIntlLogMgrConfigNames(void) { return plxIntlStringGroupIterator(gNames); }

PLxBool plxIntlLogMgrApplyCfg(PLxObject* object, const char* name) {
    if (!object) return 0;
    return applyChain(object, name, 0) ? 1 : 0;
}

PLxBool plxLogMgrAddCfgFromFile(const char* objectName, const char* propertyName,
                                const char* value) {
    if (!objectName || !propertyName || !value || !*objectName || !*propertyName) return 0;
    // Must be read before the lookup below, which registers the name and would make it look known.
    bool known = registered(objectName) != nullptr;
    PLxObjCfg* cfg = plxIntlLogMgrGetCfg(objectName);
    if (!cfg) return 0;
    plxIntlSetObjCfgProp(cfg, propertyName, value);
    // Only a configuration first created by this call is marked; one that already existed keeps
    // its mark as it is.
    if (!known) cfg->fromFile = 1;
    plxIntlReleaseObjCfg(cfg);
    return 1;
}

PLxObjCfg* PLxLogMgrGetCfg(const char* name) {
    return plxLocked<PLxObjCfg*>(nullptr, [&] { return plxIntlLogMgrGetCfg(name); });
}

PLxBool PLxLogMgrHasCfg(const char* name) {
    return plxLocked<PLxBool>(0, [&] { return plxIntlLogMgrHasCfg(name); });
}

void PLxLogMgrAddCfg(PLxObjCfg* cfg) {
    plxLockedVoid([&] { plxIntlLogMgrAddCfg(cfg); });
}

void PLxLogMgrRemCfg(PLxObjCfg* cfg) {
    plxLockedVoid([&] { plxIntlLogMgrRemCfg(cfg); });
}

void PLxLogMgrUpdateCfg(PLxObjCfg* cfg) {
    plxLockedVoid([&] { plxIntlLogMgrUpdateCfg(cfg); });
}

PLxStringGroupLink* PLxLogMgrConfigNames(void) {
    return plxLocked<PLxStringGroupLink*>(nullptr, [&] { return plxIntlLogMgrConfigNames(); });
}

PLxBool PLxLogMgrApplyCfg(PLxObject* object, const char* name) {
    return plxLocked<PLxBool>(0, [&] { return plxIntlLogMgrApplyCfg(object, name); });
}

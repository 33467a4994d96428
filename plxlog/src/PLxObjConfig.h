// Object configurations: the properties given for one dotted name.
#ifndef PLXOBJCONFIG_H
#define PLXOBJCONFIG_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

extern "C" {

struct PLxStringGroup;
struct PLxStringGroupLink;
struct PLxStringToStringMap;
struct PLxStringToStringMapNode;

// Relatives are recorded by name and not by pointer: the parent is one string and the children are
// a group of strings. A relative's configuration has to be looked up by that name before its
// properties can be read, and this record holds no reference to it.
struct PLxObjCfg {
    // A plain counter, not an atomic one, so changes to it rely on the API mutex that the internal
    // forms below expect their caller to hold.
    uint32_t refCount;
    char* name;
    char* parentName;            // kept once found or given
    PLxStringGroup* children;
    PLxStringToStringMap* properties;
    PLxBool fromFile;
};

PLxObjCfg* PLxAllocObjCfg(const char* name);
PLxObjCfg* PLxAcquireObjCfg(PLxObjCfg* cfg);
void PLxReleaseObjCfg(PLxObjCfg* cfg);
char* PLxObjCfgGetName(PLxObjCfg* cfg);
PLxBool PLxObjCfgIsFromFile(PLxObjCfg* cfg);
void PLxObjCfgSetFromFile(PLxObjCfg* cfg, PLxBool fromFile);
PLxObjCfg* PLxObjCfgGetParent(PLxObjCfg* cfg);
void PLxObjCfgSetParent(PLxObjCfg* cfg, PLxObjCfg* parent);
void PLxObjCfgAddChild(PLxObjCfg* cfg, PLxObjCfg* child);
void PLxObjCfgRemChild(PLxObjCfg* cfg, PLxObjCfg* child);
PLxStringGroupLink* PLxObjCfgChildrenNames(PLxObjCfg* cfg);
PLxStringToStringMapNode* PLxObjCfgProperties(PLxObjCfg* cfg);

char* PLxGetInheritedObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found);
char* PLxGetObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found);
// In the typed getters a returned 0 can be a stored value as well as a missing one; found carries
// the difference.
PLxBool PLxGetObjCfgPropBool(PLxObjCfg* cfg, const char* key, PLxBool* found);
int32_t PLxGetObjCfgPropInt(PLxObjCfg* cfg, const char* key, PLxBool* found);
int64_t PLxGetObjCfgPropLong(PLxObjCfg* cfg, const char* key, PLxBool* found);
float PLxGetObjCfgPropFloat(PLxObjCfg* cfg, const char* key, PLxBool* found);
double PLxGetObjCfgPropDouble(PLxObjCfg* cfg, const char* key, PLxBool* found);
void PLxSetObjCfgProp(PLxObjCfg* cfg, const char* key, const char* value);
void PLxSetObjCfgPropBool(PLxObjCfg* cfg, const char* key, PLxBool value);
void PLxSetObjCfgPropInt(PLxObjCfg* cfg, const char* key, int32_t value);
void PLxSetObjCfgPropLong(PLxObjCfg* cfg, const char* key, int64_t value);
void PLxSetObjCfgPropFloat(PLxObjCfg* cfg, const char* key, float value);
void PLxSetObjCfgPropDouble(PLxObjCfg* cfg, const char* key, double value);

// Internal forms (caller holds the API mutex).
PLxObjCfg* plxIntlAllocObjCfg(const char* name);
PLxObjCfg* plxIntlAcquireObjCfg(PLxObjCfg* cfg);
// Gives back a reference such as the one from plxIntlLogMgrGetCfg, which the class lookup for a
// new object releases once it has finished.
void plxIntlReleaseObjCfg(PLxObjCfg* cfg);
char* plxIntlObjCfgGetName(PLxObjCfg* cfg);
PLxObjCfg* plxIntlObjCfgGetParent(PLxObjCfg* cfg);
void plxIntlObjCfgSetParent(PLxObjCfg* cfg, PLxObjCfg* parent);
void plxIntlObjCfgAddChild(PLxObjCfg* cfg, PLxObjCfg* child);
void plxIntlObjCfgRemChild(PLxObjCfg* cfg, PLxObjCfg* child);
PLxStringGroupLink* plxIntlObjCfgChildrenNames(PLxObjCfg* cfg);
PLxStringToStringMapNode* plxIntlObjCfgProperties(PLxObjCfg* cfg);
// The text belongs to the caller: the class lookup in PLxObject.cpp frees it with std::free, and
// takes null to mean that no value was configured.
char* plxIntlGetInheritedObjCfgProp(PLxObjCfg* cfg, const char* key, PLxBool* found);
void plxIntlSetObjCfgProp(PLxObjCfg* cfg, const char* key, const char* value);
PLxStringToStringMap* plxFetchObjCfgPropMap(PLxObjCfg* cfg);

}  // extern "C"

#endif

// Ordered map from names to object configurations; stores and hands out acquired references.
// Public forms take the API mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXSTRINGTOOBJCFGMAP_H
#define PLXSTRINGTOOBJCFGMAP_H

#include "plxlog/src/util/CxSystem.h"

// Finds object configurations by name and walks them in order. The map holds its own reference to
// each stored configuration, so the caller of Put keeps the one it had and remains responsible for
// it. Iteration state is just the node pointer: the step functions take no map, so a node is of
// use only while its map and entry exist.
struct PLxObjCfg;
struct PLxStringToObjCfgMap;
struct PLxStringToObjCfgMapNode;

extern "C" {

PLxStringToObjCfgMap* PLxAllocStringToObjCfgMap(void);
PLxStringToObjCfgMap* PLxCopyStringToObjCfgMap(PLxStringToObjCfgMap* map);
void PLxFreeStringToObjCfgMap(PLxStringToObjCfgMap* map);
PLxBool PLxStringToObjCfgMapPut(PLxStringToObjCfgMap* map, const char* key, PLxObjCfg* value);
// The reference returned is the caller's to release, also when the value came from a node; a mere
// test for presence is simpler with HasKey, which leaves nothing to release.
PLxObjCfg* PLxStringToObjCfgMapGet(PLxStringToObjCfgMap* map, const char* key);
void PLxStringToObjCfgMapRem(PLxStringToObjCfgMap* map, const char* key);
PLxBool PLxStringToObjCfgMapHasKey(PLxStringToObjCfgMap* map, const char* key);
PLxStringToObjCfgMapNode* PLxStringToObjCfgMapIterator(PLxStringToObjCfgMap* map);
PLxBool PLxStringToObjCfgMapIterHasNext(PLxStringToObjCfgMapNode* node);
char* PLxStringToObjCfgMapIterGetKey(PLxStringToObjCfgMapNode* node);
PLxObjCfg* PLxStringToObjCfgMapIterGetVal(PLxStringToObjCfgMapNode* node);
PLxStringToObjCfgMapNode* PLxStringToObjCfgMapIterNext(PLxStringToObjCfgMapNode* node);

PLxStringToObjCfgMap* plxIntlAllocStringToObjCfgMap(void);
PLxStringToObjCfgMap* plxIntlCopyStringToObjCfgMap(PLxStringToObjCfgMap* map);
void plxIntlFreeStringToObjCfgMap(PLxStringToObjCfgMap* map);
PLxBool plxIntlStringToObjCfgMapPut(PLxStringToObjCfgMap* map, const char* key, PLxObjCfg* value);
PLxObjCfg* plxIntlStringToObjCfgMapGet(PLxStringToObjCfgMap* map, const char* key);
void plxIntlStringToObjCfgMapRem(PLxStringToObjCfgMap* map, const char* key);
PLxBool plxIntlStringToObjCfgMapHasKey(PLxStringToObjCfgMap* map, const char* key);
PLxStringToObjCfgMapNode* plxIntlStringToObjCfgMapIterator(PLxStringToObjCfgMap* map);
PLxBool plxIntlStringToObjCfgMapIterHasNext(PLxStringToObjCfgMapNode* node);
char* plxIntlStringToObjCfgMapIterGetKey(PLxStringToObjCfgMapNode* node);
PLxObjCfg* plxIntlStringToObjCfgMapIterGetVal(PLxStringToObjCfgMapNode* node);
PLxStringToObjCfgMapNode* plxIntlStringToObjCfgMapIterNext(PLxStringToObjCfgMapNode* node);
// GetNode and RemNode have no public form, since a node found under the mutex must still be in the
// map when it is removed: do both within one hold of the mutex.
PLxStringToObjCfgMapNode* plxIntlStringToObjCfgMapGetNode(PLxStringToObjCfgMap* map, const char* key);
void plxIntlStringToObjCfgMapRemNode(PLxStringToObjCfgMap* map, PLxStringToObjCfgMapNode* node);

}  // extern "C"

#endif

// Ordered map from names to objects; stores and hands out acquired references.
// Public forms take the API mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXSTRINGTOOBJMAP_H
#define PLXSTRINGTOOBJMAP_H

#include "plxlog/src/util/CxSystem.h"

// Finds objects by name and walks them in order. Each entry holds a reference, so an object
// remains alive at least as long as it is mapped, even if the code that put it there has released
// its own. The public steps of a walk lock one at a time; hold the mutex and use the plxIntl forms
// when the map must not change during the walk.
struct PLxObject;
struct PLxStringToObjMap;
struct PLxStringToObjMapNode;

extern "C" {

PLxStringToObjMap* PLxAllocStringToObjMap(void);
PLxStringToObjMap* PLxCopyStringToObjMap(PLxStringToObjMap* map);
void PLxFreeStringToObjMap(PLxStringToObjMap* map);
PLxBool PLxStringToObjMapPut(PLxStringToObjMap* map, const char* key, PLxObject* value);
// The caller must release the object it gets, and may go on using it after the key has been
// removed.
PLxObject* PLxStringToObjMapGet(PLxStringToObjMap* map, const char* key);
void PLxStringToObjMapRem(PLxStringToObjMap* map, const char* key);
PLxBool PLxStringToObjMapHasKey(PLxStringToObjMap* map, const char* key);
PLxStringToObjMapNode* PLxStringToObjMapIterator(PLxStringToObjMap* map);
PLxBool PLxStringToObjMapIterHasNext(PLxStringToObjMapNode* node);
char* PLxStringToObjMapIterGetKey(PLxStringToObjMapNode* node);
PLxObject* PLxStringToObjMapIterGetVal(PLxStringToObjMapNode* node);
PLxStringToObjMapNode* PLxStringToObjMapIterNext(PLxStringToObjMapNode* node);

PLxStringToObjMap* plxIntlAllocStringToObjMap(void);
PLxStringToObjMap* plxIntlCopyStringToObjMap(PLxStringToObjMap* map);
void plxIntlFreeStringToObjMap(PLxStringToObjMap* map);
PLxBool plxIntlStringToObjMapPut(PLxStringToObjMap* map, const char* key, PLxObject* value);
PLxObject* plxIntlStringToObjMapGet(PLxStringToObjMap* map, const char* key);
void plxIntlStringToObjMapRem(PLxStringToObjMap* map, const char* key);
PLxBool plxIntlStringToObjMapHasKey(PLxStringToObjMap* map, const char* key);
PLxStringToObjMapNode* plxIntlStringToObjMapIterator(PLxStringToObjMap* map);
PLxBool plxIntlStringToObjMapIterHasNext(PLxStringToObjMapNode* node);
char* plxIntlStringToObjMapIterGetKey(PLxStringToObjMapNode* node);
PLxObject* plxIntlStringToObjMapIterGetVal(PLxStringToObjMapNode* node);
PLxStringToObjMapNode* plxIntlStringToObjMapIterNext(PLxStringToObjMapNode* node);
PLxStringToObjMapNode* plxIntlStringToObjMapGetNode(PLxStringToObjMap* map, const char* key);
// The node must belong to the map given with it, and must not be used for a further step once it
// is removed.
void plxIntlStringToObjMapRemNode(PLxStringToObjMap* map, PLxStringToObjMapNode* node);

}  // extern "C"

#endif

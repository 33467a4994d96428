// Ordered map from class names to class records, which it does not own.
// Public forms take the API mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXSTRINGTOOBJCLASSMAP_H
#define PLXSTRINGTOOBJCLASSMAP_H

#include "plxlog/src/util/CxSystem.h"

// Looks up class records by class name and lists them in order. The map refers to records that
// live elsewhere, so freeing the map or removing a key leaves the record itself alone, and whoever
// owns a record must keep it alive for as long as a map can still return it. Nodes serve as the
// iteration state and are passed from step to step without the map.
struct PLxObjClass;
struct PLxStringToObjClassMap;
struct PLxStringToObjClassMapNode;

extern "C" {

PLxStringToObjClassMap* PLxAllocStringToObjClassMap(void);
// The copy is a second map over the same records; neither of the two owns them.
PLxStringToObjClassMap* PLxCopyStringToObjClassMap(PLxStringToObjClassMap* map);
void PLxFreeStringToObjClassMap(PLxStringToObjClassMap* map);
PLxBool PLxStringToObjClassMapPut(PLxStringToObjClassMap* map, const char* key, PLxObjClass* value);
// Hands out the stored pointer itself with no reference taken, so there is nothing for the caller
// to release, unlike in the maps of objects and configurations.
PLxObjClass* PLxStringToObjClassMapGet(PLxStringToObjClassMap* map, const char* key);
void PLxStringToObjClassMapRem(PLxStringToObjClassMap* map, const char* key);
PLxBool PLxStringToObjClassMapHasKey(PLxStringToObjClassMap* map, const char* key);
PLxStringToObjClassMapNode* PLxStringToObjClassMapIterator(PLxStringToObjClassMap* map);
PLxBool PLxStringToObjClassMapIterHasNext(PLxStringToObjClassMapNode* node);
char* PLxStringToObjClassMapIterGetKey(PLxStringToObjClassMapNode* node);
PLxObjClass* PLxStringToObjClassMapIterGetVal(PLxStringToObjClassMapNode* node);
PLxStringToObjClassMapNode* PLxStringToObjClassMapIterNext(PLxStringToObjClassMapNode* node);

PLxStringToObjClassMap* plxIntlAllocStringToObjClassMap(void);
PLxStringToObjClassMap* plxIntlCopyStringToObjClassMap(PLxStringToObjClassMap* map);
void plxIntlFreeStringToObjClassMap(PLxStringToObjClassMap* map);
PLxBool plxIntlStringToObjClassMapPut(PLxStringToObjClassMap* map, const char* key, PLxObjClass* value);
PLxObjClass* plxIntlStringToObjClassMapGet(PLxStringToObjClassMap* map, const char* key);
void plxIntlStringToObjClassMapRem(PLxStringToObjClassMap* map, const char* key);
PLxBool plxIntlStringToObjClassMapHasKey(PLxStringToObjClassMap* map, const char* key);
PLxStringToObjClassMapNode* plxIntlStringToObjClassMapIterator(PLxStringToObjClassMap* map);
PLxBool plxIntlStringToObjClassMapIterHasNext(PLxStringToObjClassMapNode* node);
char* plxIntlStringToObjClassMapIterGetKey(PLxStringToObjClassMapNode* node);
PLxObjClass* plxIntlStringToObjClassMapIterGetVal(PLxStringToObjClassMapNode* node);
PLxStringToObjClassMapNode* plxIntlStringToObjClassMapIterNext(PLxStringToObjClassMapNode* node);
// To be used together with RemNode under one hold of the mutex, so that the node cannot disappear
// between being found and being removed.
PLxStringToObjClassMapNode* plxIntlStringToObjClassMapGetNode(PLxStringToObjClassMap* map, const char* key);
void plxIntlStringToObjClassMapRemNode(PLxStringToObjClassMap* map, PLxStringToObjClassMapNode* node);

}  // extern "C"

#endif

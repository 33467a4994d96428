// Ordered map from text keys to texts (copies in, copies out).
// Public forms take the API mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXSTRINGTOSTRINGMAP_H
#define PLXSTRINGTOSTRINGMAP_H

#include "plxlog/src/util/CxSystem.h"

// Maps text keys to text values and walks the pairs in order. Because values are copied in both
// directions, the map shares no value buffer with its callers: changing a text after Put does not
// change the entry, and changing a text obtained from Get does not either. To alter a value, put
// it again under its key.
struct PLxStringToStringMap;
struct PLxStringToStringMapNode;

extern "C" {

PLxStringToStringMap* PLxAllocStringToStringMap(void);
PLxStringToStringMap* PLxCopyStringToStringMap(PLxStringToStringMap* map);
void PLxFreeStringToStringMap(PLxStringToStringMap* map);
PLxBool PLxStringToStringMapPut(PLxStringToStringMap* map, const char* key, const char* value);
// The text returned is a copy that belongs to the caller, so it stays valid after the entry or the
// whole map is gone, and has to be freed by the caller.
char* PLxStringToStringMapGet(PLxStringToStringMap* map, const char* key);
void PLxStringToStringMapRem(PLxStringToStringMap* map, const char* key);
PLxBool PLxStringToStringMapHasKey(PLxStringToStringMap* map, const char* key);
PLxStringToStringMapNode* PLxStringToStringMapIterator(PLxStringToStringMap* map);
PLxBool PLxStringToStringMapIterHasNext(PLxStringToStringMapNode* node);
char* PLxStringToStringMapIterGetKey(PLxStringToStringMapNode* node);
char* PLxStringToStringMapIterGetVal(PLxStringToStringMapNode* node);
PLxStringToStringMapNode* PLxStringToStringMapIterNext(PLxStringToStringMapNode* node);

PLxStringToStringMap* plxIntlAllocStringToStringMap(void);
PLxStringToStringMap* plxIntlCopyStringToStringMap(PLxStringToStringMap* map);
void plxIntlFreeStringToStringMap(PLxStringToStringMap* map);
PLxBool plxIntlStringToStringMapPut(PLxStringToStringMap* map, const char* key, const char* value);
char* plxIntlStringToStringMapGet(PLxStringToStringMap* map, const char* key);
void plxIntlStringToStringMapRem(PLxStringToStringMap* map, const char* key);
PLxBool plxIntlStringToStringMapHasKey(PLxStringToStringMap* map, const char* key);
PLxStringToStringMapNode* plxIntlStringToStringMapIterator(PLxStringToStringMap* map);
PLxBool plxIntlStringToStringMapIterHasNext(PLxStringToStringMapNode* node);
char* plxIntlStringToStringMapIterGetKey(PLxStringToStringMapNode* node);
char* plxIntlStringToStringMapIterGetVal(PLxStringToStringMapNode* node);
PLxStringToStringMapNode* plxIntlStringToStringMapIterNext(PLxStringToStringMapNode* node);
// Offered only in the plxIntl form: the node is a pointer into the map, so the mutex must stay
// held from here until the last use of the node, RemNode included.
PLxStringToStringMapNode* plxIntlStringToStringMapGetNode(PLxStringToStringMap* map, const char* key);
void plxIntlStringToStringMapRemNode(PLxStringToStringMap* map, PLxStringToStringMapNode* node);

}  // extern "C"

#endif

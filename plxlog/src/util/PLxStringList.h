// Ordered list of text copies.
// Public forms take the API mutex, plxIntl forms expect the caller to hold
// it; GetLink, GetIndex and RemLink take no lock.
#ifndef PLXSTRINGLIST_H
#define PLXSTRINGLIST_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

struct PLxStringList;
struct PLxStringListNode;

extern "C" {

typedef int (*PLxStringListCmpFn)(const void* a, const void* b);  // as for qsort

PLxStringList* PLxAllocStringList(void);
PLxStringList* PLxCopyStringList(PLxStringList* list);
void PLxFreeStringList(PLxStringList* list);
PLxBool PLxStringListAppend(PLxStringList* list, const char* item);
void PLxSortStringList(PLxStringList* list, PLxStringListCmpFn cmp);
PLxStringListNode* PLxStringListIterator(PLxStringList* list);
PLxBool PLxStringListIterHasNext(PLxStringListNode* node);
char* PLxStringListIterGet(PLxStringListNode* node);
PLxStringListNode* PLxStringListIterRem(PLxStringListNode* node);
PLxStringListNode* PLxStringListIterNext(PLxStringListNode* node);
PLxStringListNode* PLxStringListGetLink(PLxStringList* list, const char* item);
const char* PLxStringListGetIndex(PLxStringList* list, int32_t index);  // stored item, not a copy
void PLxStringListRemLink(PLxStringListNode* node);

PLxStringList* plxIntlAllocStringList(void);
PLxStringList* plxIntlCopyStringList(PLxStringList* list);
void plxIntlFreeStringList(PLxStringList* list);
PLxBool plxIntlStringListAppend(PLxStringList* list, const char* item);
PLxStringListNode* plxIntlStringListIterator(PLxStringList* list);
PLxBool plxIntlStringListIterHasNext(PLxStringListNode* node);
char* plxIntlStringListIterGet(PLxStringListNode* node);
PLxStringListNode* plxIntlStringListIterRem(PLxStringListNode* node);
PLxStringListNode* plxIntlStringListIterNext(PLxStringListNode* node);

}  // extern "C"

#endif

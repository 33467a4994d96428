// Ordered list of parameter copies.
// Public forms take the API mutex, plxIntl forms expect the caller to hold
// it; GetLink, GetIndex and RemLink take no lock.
#ifndef PLXPARMLIST_H
#define PLXPARMLIST_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/PLxParm.h"
struct PLxParmList;
struct PLxParmListNode;

extern "C" {

typedef int (*PLxParmListCmpFn)(const void* a, const void* b);  // as for qsort

PLxParmList* PLxAllocParmList(void);
PLxParmList* PLxCopyParmList(PLxParmList* list);
void PLxFreeParmList(PLxParmList* list);
PLxBool PLxParmListAppend(PLxParmList* list, const PLxParm* item);
void PLxSortParmList(PLxParmList* list, PLxParmListCmpFn cmp);
PLxParmListNode* PLxParmListIterator(PLxParmList* list);
PLxBool PLxParmListIterHasNext(PLxParmListNode* node);
PLxParm* PLxParmListIterGet(PLxParmListNode* node);
PLxParmListNode* PLxParmListIterRem(PLxParmListNode* node);
PLxParmListNode* PLxParmListIterNext(PLxParmListNode* node);
PLxParmListNode* PLxParmListGetLink(PLxParmList* list, const PLxParm* item);
const PLxParm* PLxParmListGetIndex(PLxParmList* list, int32_t index);  // stored item, not a copy
void PLxParmListRemLink(PLxParmListNode* node);

PLxParmList* plxIntlAllocParmList(void);
PLxParmList* plxIntlCopyParmList(PLxParmList* list);
void plxIntlFreeParmList(PLxParmList* list);
PLxBool plxIntlParmListAppend(PLxParmList* list, const PLxParm* item);
PLxParmListNode* plxIntlParmListIterator(PLxParmList* list);
PLxBool plxIntlParmListIterHasNext(PLxParmListNode* node);
PLxParm* plxIntlParmListIterGet(PLxParmListNode* node);
PLxParmListNode* plxIntlParmListIterRem(PLxParmListNode* node);
PLxParmListNode* plxIntlParmListIterNext(PLxParmListNode* node);

}  // extern "C"

#endif

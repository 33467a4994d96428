// Small list of string properties.
#ifndef CXPROPLIST_H
#define CXPROPLIST_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

// Declares a counted array of key and value strings, calls that work on it by key, and an iterator
// that walks it by position. The iterator is a small record that the caller holds and passes by
// address to the HasNext, Next, Copy and Peek calls.
struct CxPropEntry {
    char* key;
    char* value;
};

struct CxPropList {
    int32_t count;
    int32_t capacity;
    CxPropEntry* entries;
};

// CxPropListIterator returns this by value, and it refers to the list without holding a copy of
// the entries, so the list must outlive it.
struct CxPropListIter {
    CxPropList* list;  // null when the walk left the list
    // A position, not an address, so it does not depend on where the entries array lies in memory.
    int32_t index;
};

extern "C" {

PLxBool CxPropListPutStr(CxPropList* list, const char* key, const char* value);
const char* CxPropListPeekStr(CxPropList* list, const char* key, PLxBool* found);
char* CxPropListCopyStr(CxPropList* list, const char* key, PLxBool* found);
PLxBool CxPropListRemove(CxPropList* list, const char* key);
PLxBool CxPropListHasKey(CxPropList* list, const char* key);
void CxPropListDiscard(CxPropList* list);
// Reads a properties file into the list; false for a null list.
PLxBool CxPropListRead(const char* fileName, CxPropList* list);

CxPropListIter CxPropListIterator(CxPropList* list);
PLxBool CxPropListIterHasNext(CxPropListIter* iter);
void CxPropListIterNext(CxPropListIter* iter);
char* CxPropListIterCopyKey(CxPropListIter* iter);
char* CxPropListIterCopyVal(CxPropListIter* iter);
const char* CxPropListIterPeekKey(CxPropListIter* iter);
const char* CxPropListIterPeekVal(CxPropListIter* iter);

PLxBool cxPropListHasCapacity(CxPropList* list, int32_t n);
PLxBool cxPropListIndexValid(CxPropList* list, int32_t index);
int32_t cxPropListFindKey(CxPropList* list, const char* key);

}  // extern "C"

#endif

// Small list of string properties.
#include "plxlog/src/util/CxPropList.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxReadProps.h"

namespace {

// Keeps string pairs in one growing array and finds keys by a linear, case-sensitive search. The
// list owns copies of its keys and values: peeks return pointers into it, while the copy calls
// return strings the caller must free. Putting an existing key replaces its value, so keys stay
// unique. An iterator stands on an entry from the start, so a loop reads first and then asks for
// the next one.
const int32_t kFirstEntries = 32;

char* dup(const char* s) { return s ? strdup(s) : nullptr; }

CxPropEntry* current(CxPropListIter* iter) {
    if (!iter || !cxPropListIndexValid(iter->list, iter->index)) return nullptr;
    return &iter->list->entries[iter->index];
}

}  // namespace

extern "C" {

PLxBool cxPropListHasCapacity(CxPropList* list, int32_t n) {
    if (!list || n < 0) return 0;
    if (!list->entries) {
        // The first block has at least 32 entries and always one more than asked for.
        int32_t cap = kFirstEntries;
        while (cap < n + 1) cap *= 2;
        CxPropEntry* e = static_cast<CxPropEntry*>(std::calloc(static_cast<size_t>(cap), sizeof *e));
        if (!e) return 0;
        list->entries = e;
        list->capacity = cap;
        list->count = 0;
    }
    // Computed in 64 bits so the sum cannot overflow. With 31 entries and n of 1 the need is 33,
    // and a capacity of 32 doubles to 64.
    int64_t need = static_cast<int64_t>(list->count) + n + 1;
    if (list->capacity >= need) return 1;
    int64_t cap = list->capacity > 0 ? list->capacity : kFirstEntries;
    while (cap <= need) cap *= 2;
    if (cap > INT32_MAX) return 0;
    CxPropEntry* e = static_cast<CxPropEntry*>(
        std::realloc(list->entries, static_cast<size_t>(cap) * sizeof *e));
    // On failure the old entries stay in place and valid.
    if (!e) return 0;
    list->entries = e;
    list->capacity = static_cast<int32_t>(cap);
    return 1;
}

PLxBool cxPropListIndexValid(CxPropList* list, int32_t index) {
    return list && list->entries && index >= 0 && index < list->count;
}

int32_t cxPropListFindKey(CxPropList* list, const char* key) {
    if (!list || !key || !list->entries) return -1;
    for (int32_t i = 0; i < list->count; ++i) {
        if (std::strcmp(list->entries[i].key, key) == 0) return i;
    }
    return -1;
}

PLxBool CxPropListPutStr(CxPropList* list, const char* key, const char* value) {
    if (!list || !key || !value) return 0;
    // Copied before the old value is freed, so a failed copy changes nothing and value may even
    // point to the string being replaced.
    char* v = dup(value);
    if (!v) return 0;
    int32_t i = cxPropListFindKey(list, key);
    if (i >= 0) {
        std::free(list->entries[i].value);
        list->entries[i].value = v;
        return 1;
    }
    char* k = dup(key);
    if (!k || !cxPropListHasCapacity(list, 1)) {
        // k may be null here, which free accepts; the list has not gained an entry.
        std::free(k);
        std::free(v);
        return 0;
    }
    list->entries[list->count++] = CxPropEntry{k, v};
    return 1;
}

const char* CxPropListPeekStr(CxPropList* list, const char* key, PLxBool* found) {
    int32_t i = cxPropListFindKey(list, key);
    if (found) *found = i >= 0;
    return i >= 0 ? list->entries[i].value : nullptr;
}

char* CxPropListCopyStr(CxPropList* list, const char* key, PLxBool* found) {
    // Null can mean a missing key or no memory; found tells the two apart.
    return dup(CxPropListPeekStr(list, key, found));
}

PLxBool CxPropListRemove(CxPropList* list, const char* key) {
    int32_t i = cxPropListFindKey(list, key);
    if (i < 0) return 0;
    std::free(list->entries[i].key);
    std::free(list->entries[i].value);
    // The last entry fills the gap, so removal does not keep the order, and an iterator standing
    // on this index now sees the moved entry.
    list->entries[i] = list->entries[list->count - 1];
    --list->count;
    return 1;
}

PLxBool CxPropListHasKey(CxPropList* list, const char* key) {
    return cxPropListFindKey(list, key) >= 0;
}

void CxPropListDiscard(CxPropList* list) {
    if (!list) return;
    for (int32_t i = 0; list->entries && i < list->count; ++i) {
        std::free(list->entries[i].key);
        std::free(list->entries[i].value);
    }
    std::free(list->entries);
    // The struct itself stays with the caller and can be filled again from empty.
    list->entries = nullptr;
    list->count = 0;
    list->capacity = 0;
}

CxPropListIter CxPropListIterator(CxPropList* list) { return CxPropListIter{list, 0}; }

PLxBool CxPropListIterHasNext(CxPropListIter* iter) {
    // Asks about the entry after the current one: with two entries it is true at index 0 and false
    // at index 1, where the entry is still readable.
    return iter && iter->list && iter->index + 1 < iter->list->count;
}

void CxPropListIterNext(CxPropListIter* iter) {
    if (!iter || !iter->list) return;
    ++iter->index;
    // Stepping past the end clears the list pointer, so later peeks return null and further steps
    // do nothing.
    if (!cxPropListIndexValid(iter->list, iter->index)) *iter = CxPropListIter{nullptr, 0};
}

const char* CxPropListIterPeekKey(CxPropListIter* iter) {
    CxPropEntry* e = current(iter);
    return e ? e->key : nullptr;
}

const char* CxPropListIterPeekVal(CxPropListIter* iter) {
    CxPropEntry* e = current(iter);
    return e ? e->value : nullptr;
}

PLxBool CxPropListRead(const char* fileName, CxPropList* list) {
    return list ? plxDoReadProps(fileName, list) : 0;
}

char* CxPropListIterCopyKey(CxPropListIter* iter) { return dup(CxPropListIterPeekKey(iter)); }

char* CxPropListIterCopyVal(CxPropListIter* iter) { return dup(CxPropListIterPeekVal(iter)); }

}  // extern "C"

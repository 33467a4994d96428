// Ordered set of texts (copies) without duplicates; public forms take the API
// mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXSTRINGGROUP_H
#define PLXSTRINGGROUP_H

#include "plxlog/src/util/CxSystem.h"

// Keeps a set of texts in order and hands them out as a walk over links. The group stores copies,
// so a caller may change or free its own buffer after adding a text. Each public step takes the
// mutex for itself, so another thread can change the group between two steps; a walk that must see
// one state holds the mutex throughout and uses the plxIntl forms.
struct PLxStringGroup;
struct PLxStringGroupLink;

extern "C" {

PLxStringGroup* PLxAllocStringGroup(void);
void PLxFreeStringGroup(PLxStringGroup* group);
PLxBool PLxStringGroupAdd(PLxStringGroup* group, const char* value);
PLxBool PLxStringGroupRem(PLxStringGroup* group, const char* value);
PLxStringGroupLink* PLxStringGroupIterator(PLxStringGroup* group);
PLxBool PLxStringGroupIterHasNext(PLxStringGroupLink* link);
char* PLxStringGroupIterGet(PLxStringGroupLink* link);
PLxStringGroupLink* PLxStringGroupIterNext(PLxStringGroupLink* link);
// Continue the walk with the returned link, as the one passed in no longer has an entry.
PLxStringGroupLink* PLxStringGroupIterRem(PLxStringGroupLink* link);
// Takes no lock.
PLxStringGroupLink* PLxStringGroupGetLink(PLxStringGroup* group, const char* value);

PLxStringGroup* plxIntlAllocStringGroup(void);
void plxIntlFreeStringGroup(PLxStringGroup* group);
PLxBool plxIntlStringGroupAdd(PLxStringGroup* group, const char* value);
PLxBool plxIntlStringGroupRem(PLxStringGroup* group, const char* value);
PLxStringGroupLink* plxIntlStringGroupIterator(PLxStringGroup* group);
PLxBool plxIntlStringGroupIterHasNext(PLxStringGroupLink* link);
char* plxIntlStringGroupIterGet(PLxStringGroupLink* link);
PLxStringGroupLink* plxIntlStringGroupIterNext(PLxStringGroupLink* link);
PLxStringGroupLink* plxIntlStringGroupIterRem(PLxStringGroupLink* link);

}  // extern "C"

#endif

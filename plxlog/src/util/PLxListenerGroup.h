// Listeners of an object (acquired references), ordered, without duplicates; public forms take the API
// mutex, plxIntl forms expect the caller to hold it.
#ifndef PLXLISTENERGROUP_H
#define PLXLISTENERGROUP_H

#include "plxlog/src/util/CxSystem.h"

// Keeps the listeners of an object in a group that holds a reference to each, so a listener stays
// alive while it is a member. Since equality is pointer identity, adding the same object twice
// leaves one entry, while two objects with equal contents are two entries. A walk starts at the
// iterator and moves from link to link.
struct PLxObject;
struct PLxListenerGroup;
struct PLxListenerGroupLink;

extern "C" {

PLxListenerGroup* PLxAllocListenerGroup(void);
void PLxFreeListenerGroup(PLxListenerGroup* group);
PLxBool PLxListenerGroupAdd(PLxListenerGroup* group, PLxObject* value);
PLxBool PLxListenerGroupRem(PLxListenerGroup* group, PLxObject* value);
PLxListenerGroupLink* PLxListenerGroupIterator(PLxListenerGroup* group);
PLxBool PLxListenerGroupIterHasNext(PLxListenerGroupLink* link);
PLxObject* PLxListenerGroupIterGet(PLxListenerGroupLink* link);
PLxListenerGroupLink* PLxListenerGroupIterNext(PLxListenerGroupLink* link);
// Go on from the link returned here, not from the one passed in, whose entry has been removed.
PLxListenerGroupLink* PLxListenerGroupIterRem(PLxListenerGroupLink* link);
// Takes no lock.
PLxListenerGroupLink* PLxListenerGroupGetLink(PLxListenerGroup* group, PLxObject* value);

PLxListenerGroup* plxIntlAllocListenerGroup(void);
void plxIntlFreeListenerGroup(PLxListenerGroup* group);
PLxBool plxIntlListenerGroupAdd(PLxListenerGroup* group, PLxObject* value);
PLxBool plxIntlListenerGroupRem(PLxListenerGroup* group, PLxObject* value);
PLxListenerGroupLink* plxIntlListenerGroupIterator(PLxListenerGroup* group);
PLxBool plxIntlListenerGroupIterHasNext(PLxListenerGroupLink* link);
PLxObject* plxIntlListenerGroupIterGet(PLxListenerGroupLink* link);
PLxListenerGroupLink* plxIntlListenerGroupIterNext(PLxListenerGroupLink* link);
PLxListenerGroupLink* plxIntlListenerGroupIterRem(PLxListenerGroupLink* link);

}  // extern "C"

#endif

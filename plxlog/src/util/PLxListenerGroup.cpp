// Listeners of an object: acquired references, compared by identity.
#include "plxlog/src/util/PLxListenerGroup.h"

#include "plxlog/src/util/PLxContainerTemplate.h"
#include "plxlog/src/PLxObject.h"

namespace {

// Ties the lifetime of listeners to the group built from it: storing acquires a reference,
// dropping releases it, and each object handed out carries a further reference that its receiver
// has to release.
struct ListenerValue {
    typedef PLxObject* Stored;
    typedef PLxObject* In;
    typedef PLxObject* Out;
    static Stored take(In v) { return plxIntlAcquireObject(v); }
    static void let(Stored v) { plxIntlReleaseObject(v); }
    static bool equal(Stored a, In b) { return a == b; }
    static Out hand(Stored v) { return plxIntlAcquireObject(v); }
};

}  // namespace

PLX_DEFINE_GROUP(ListenerGroup, ListenerValue)

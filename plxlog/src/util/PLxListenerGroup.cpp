// Listeners of an object: acquired references, compared by identity.
#include "PLxListenerGroup.h"

#include "PLxContainerTemplate.h"
#include "PLxObject.h"

namespace {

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

// Ordered map from names to objects (acquired references).
#include "plxlog/src/util/PLxStringToObjMap.h"

#include "plxlog/src/util/PLxContainerTemplate.h"
#include "plxlog/src/PLxObject.h"

namespace {

// Lets the map hold one object reference per entry, released when the entry goes. Reading a value
// acquires another, so a result outlives the entry it came from.
struct ObjectValue {
    typedef PLxObject* Stored;
    typedef PLxObject* In;
    typedef PLxObject* Out;
    static Stored take(In v) { return plxIntlAcquireObject(v); }
    static void let(Stored v) { plxIntlReleaseObject(v); }
    static Out hand(Stored v) { return plxIntlAcquireObject(v); }
};

}  // namespace

PLX_DEFINE_MAP(StringToObjMap, ObjectValue)

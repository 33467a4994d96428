// Ordered list of parameter copies.
#include "plxlog/src/util/PLxParmList.h"

#include "plxlog/src/util/PLxContainerTemplate.h"

namespace {

// Gives the list its own copy of each parameter and each reader another one. Only a result of
// exactly 1 from PLxCmpParms counts as equal.
struct ParmValue {
    typedef PLxParm* Stored;
    typedef const PLxParm* In;
    typedef PLxParm* Out;
    static Stored take(In v) { return PLxCopyParm(v); }
    static void let(Stored v) { PLxFreeParm(v); }
    static bool equal(Stored a, In b) { return PLxCmpParms(a, b) == 1; }
    static Out hand(Stored v) { return PLxCopyParm(v); }
};

}  // namespace

PLX_DEFINE_LIST(ParmList, ParmValue)

// Ordered map from names to object configurations (acquired references).
#include "plxlog/src/util/PLxStringToObjCfgMap.h"

#include "plxlog/src/util/PLxContainerTemplate.h"
#include "plxlog/src/PLxObjConfig.h"

namespace {

// Makes the map share configurations instead of copying them: one reference is held for each
// stored value, and every value handed out brings another that the receiver must release.
struct ObjCfgValue {
    typedef PLxObjCfg* Stored;
    typedef PLxObjCfg* In;
    typedef PLxObjCfg* Out;
    static Stored take(In v) { return plxIntlAcquireObjCfg(v); }
    static void let(Stored v) { plxIntlReleaseObjCfg(v); }
    static Out hand(Stored v) { return plxIntlAcquireObjCfg(v); }
};

}  // namespace

PLX_DEFINE_MAP(StringToObjCfgMap, ObjCfgValue)

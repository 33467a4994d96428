// Ordered map from class names to class records; it owns nothing.
#include "plxlog/src/util/PLxStringToObjClassMap.h"

#include "plxlog/src/util/PLxContainerTemplate.h"
#include "plxlog/src/PLxToolkit.h"

namespace {

struct ObjClassValue {
    typedef PLxObjClass* Stored;
    typedef PLxObjClass* In;
    typedef PLxObjClass* Out;
    static Stored take(In v) { return plxReturnObjClass(v); }
    static void let(Stored v) { plxIgnoreObjClass(v); }
    static Out hand(Stored v) { return v; }
};

}  // namespace

PLX_DEFINE_MAP(StringToObjClassMap, ObjClassValue)

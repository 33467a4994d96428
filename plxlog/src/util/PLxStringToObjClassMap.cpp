// Ordered map from class names to class records; it owns nothing.
#include "PLxStringToObjClassMap.h"

#include "PLxContainerTemplate.h"
#include "PLxToolkit.h"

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

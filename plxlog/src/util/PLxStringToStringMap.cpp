// Ordered map from text keys to texts.
#include "plxlog/src/util/PLxStringToStringMap.h"

#include "plxlog/src/util/PLxContainerTemplate.h"

PLX_DEFINE_MAP(StringToStringMap, plx::TextValue)

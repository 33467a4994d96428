// Ordered map from text keys to texts.
#include "PLxStringToStringMap.h"

#include "PLxContainerTemplate.h"

PLX_DEFINE_MAP(StringToStringMap, plx::TextValue)

// Ordered set of texts.
#include "plxlog/src/util/PLxStringGroup.h"

#include "plxlog/src/util/PLxContainerTemplate.h"

PLX_DEFINE_GROUP(StringGroup, plx::TextValue)

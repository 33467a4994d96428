// Ordered set of texts.
#include "PLxStringGroup.h"

#include "PLxContainerTemplate.h"

PLX_DEFINE_GROUP(StringGroup, plx::TextValue)

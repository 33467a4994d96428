// Ordered list of texts.
#include "PLxStringList.h"

#include "PLxContainerTemplate.h"

PLX_DEFINE_LIST(StringList, plx::TextValue)

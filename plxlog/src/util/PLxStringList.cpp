// Ordered list of texts.
#include "plxlog/src/util/PLxStringList.h"

#include "plxlog/src/util/PLxContainerTemplate.h"

PLX_DEFINE_LIST(StringList, plx::TextValue)

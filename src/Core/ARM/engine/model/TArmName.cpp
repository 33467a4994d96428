/*
 * Streams a name's text, which is never null, even when empty.
 */
#include "engine/model/TArmName.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, const TArmName& name) { return out << name.get_name(); }

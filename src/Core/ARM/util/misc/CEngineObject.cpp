/*
 * Supplies the blanks for dump lines, treating a negative indent as zero.
 */
#include "util/misc/CEngineObject.h"

CEngineObject::~CEngineObject() = default;

std::string CEngineObject::IndentText(int indent) {
    return std::string(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
}

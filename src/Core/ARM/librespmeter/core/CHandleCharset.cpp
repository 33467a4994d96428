/*
 * Orders nodes by handle under selector 0; any other selector makes both comparisons false. The
 * casts are unchecked, so other must be a CHandleCharset.
 */
#include "librespmeter/core/CHandleCharset.h"

namespace {
char kEmpty[] = "";
}

bool CHandleCharset::equals(TreeNode& other, int selector)
{
    return selector == 0 && VHandle == static_cast<CHandleCharset&>(other).VHandle;
}

bool CHandleCharset::greater(TreeNode& other, int selector)
{
    return selector == 0 && VHandle > static_cast<CHandleCharset&>(other).VHandle;
}

char* CHandleCharset::toString(int)
{
    return kEmpty;
}

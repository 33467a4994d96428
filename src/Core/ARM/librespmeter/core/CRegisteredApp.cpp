/*
 * Orders registered applications by ID for a tree. Selector 0 is the one key; with another
 * selector both comparisons answer false.
 */
#include "librespmeter/core/CRegisteredApp.h"

namespace {
char kEmpty[] = "";
}

bool CRegisteredApp::equals(TreeNode& other, int selector)
{
    return selector == 0 && VID.equals(static_cast<CRegisteredApp&>(other).VID);
}

bool CRegisteredApp::greater(TreeNode& other, int selector)
{
    return selector == 0 && VID.greater(static_cast<CRegisteredApp&>(other).VID);
}

char* CRegisteredApp::toString(int)
{
    return kEmpty;
}

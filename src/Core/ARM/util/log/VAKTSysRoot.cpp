/*
 * Joins the VAKT_SYSROOT prefix, read on each call, to a path that brings its own leading '/':
 * "/r/" and "/etc" give "/r/etc".
 */
#include "util/log/VAKTSysRoot.h"

#include <cstdlib>

std::string VAKTSysRootPath(const char* fixedPath)
{
    std::string path;
    if (const char* root = getenv("VAKT_SYSROOT")) {
        path = root;
        // One separator between the two parts.
        while (!path.empty() && path.back() == '/') path.pop_back();
    }
    path += fixedPath != nullptr ? fixedPath : "";
    return path;
}

// Fixed absolute system paths, moved under VAKT_SYSROOT when it is set.
#ifndef VAKTSYSROOT_H
#define VAKTSYSROOT_H

#include <string>

// VAKT_SYSROOT followed by the fixed path; the path alone when unset.
std::string VAKTSysRootPath(const char* fixedPath);

#endif

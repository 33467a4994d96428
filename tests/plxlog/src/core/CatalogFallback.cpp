// Weak stand-ins for the message-catalog functions while the national-
// language library has none: no catalog opens, so texts are the defaults.
// A real definition in the library takes precedence.
#include "vix.h"

extern "C" {

__attribute__((weak)) vix_cat_t* vix_catopen(const char*, int, const char*) { return nullptr; }

__attribute__((weak)) const char* vix_catgets(vix_cat_t*, int, int, const char* def, vix_cs_t*) {
    return def;
}

__attribute__((weak)) int vix_catclose(vix_cat_t*) { return 0; }

}  // extern "C"

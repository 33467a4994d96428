// Load and unload of librespmeter in an application.
#include "librespmeter/core/ClientLibrary.h"

namespace {

__attribute__((constructor)) void librespmeterLoaded()
{
    processAttach();
}

__attribute__((destructor)) void librespmeterUnloaded()
{
    processDetach();
}

}  // namespace

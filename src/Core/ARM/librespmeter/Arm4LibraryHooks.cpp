// Load and unload of librespmeter4 in an application.
#include "librespmeter/core/ClientLibrary.h"

namespace {

__attribute__((constructor)) void librespmeter4Loaded()
{
    processAttach();
}

__attribute__((destructor)) void librespmeter4Unloaded()
{
    processDetach();
}

}  // namespace

// The request server's registries answer the records' lookups. Installed
// by a static initialiser of the request server, so any program that links
// the server has it in place before main.
#ifndef CSERVER_REGISTRY_LOOKUP_H
#define CSERVER_REGISTRY_LOOKUP_H

#include "engine/model/CArmRegistryLookup.h"

bool InstallServerRegistryLookup();

#endif

// What a loaded module's PE tables say: the names it exports and what it
// imports from another DLL.
#ifndef PE_TABLES_H
#define PE_TABLES_H

#include <windows.h>

#include <string>
#include <vector>

// Every export: its name, or "#<ordinal>" for one without a name.
std::vector<std::string> ExportedNames(HMODULE module);

struct TImports {
    bool found = false;               // the DLL is in the import table
    std::vector<unsigned> ordinals;   // imported by ordinal
    std::vector<std::string> names;   // imported by name
};
TImports ImportsFrom(HMODULE module, const char* dll);

#endif

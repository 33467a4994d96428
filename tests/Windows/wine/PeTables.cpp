/*
 * Reads export and import tables directly from a loaded module, whose HMODULE is its base address.
 * Both lookups find their directory through Headers, turn relative addresses into pointers with
 * At, and copy names into strings. A directory address of 0 gives an empty result.
 */
#include "tests/Windows/wine/PeTables.h"

#include <cstring>

namespace {

const IMAGE_NT_HEADERS* Headers(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Relative addresses hold for an image mapped by the loader, not for the bytes of the file on
// disk.
template <class T>
const T* At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(module) + rva);
}

}  // namespace

std::vector<std::string> ExportedNames(HMODULE module)
{
    std::vector<std::string> out;
    const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return out;
    const auto* ed = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    const auto* functions = At<DWORD>(module, ed->AddressOfFunctions);
    const auto* names = At<DWORD>(module, ed->AddressOfNames);
    const auto* ordinals = At<WORD>(module, ed->AddressOfNameOrdinals);
    for (DWORD i = 0; i < ed->NumberOfFunctions; ++i) {
        // A zero address is a gap in the ordinal range, not an export.
        if (functions[i] == 0) continue;
        // With Base 5, slot 2 becomes #7 unless a name is found.
        std::string name = "#" + std::to_string(ed->Base + i);
        // Names have their own order; ordinals[n] gives the slot of names[n], without Base added.
        // If several names share a slot, the last one wins.
        for (DWORD n = 0; n < ed->NumberOfNames; ++n) {
            if (ordinals[n] == i) name = At<char>(module, names[n]);
        }
        out.push_back(name);
    }
    return out;
}

TImports ImportsFrom(HMODULE module, const char* dll)
{
    TImports out;
    const IMAGE_DATA_DIRECTORY& dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return out;
    for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0; ++d) {
        // The loop goes on after a match, so several descriptors for one DLL are added together.
        if (_stricmp(At<char>(module, d->Name), dll) != 0) continue;
        out.found = true;
        // The lookup table: the bound address table no longer says how.
        const DWORD table = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
        for (const auto* t = At<IMAGE_THUNK_DATA>(module, table); t->u1.AddressOfData != 0; ++t) {
            if (IMAGE_SNAP_BY_ORDINAL(t->u1.Ordinal)) {
                out.ordinals.push_back(static_cast<unsigned>(IMAGE_ORDINAL(t->u1.Ordinal)));
            } else {
                // Without the ordinal flag, the entry is the relative address of a hint followed
                // by the name.
                out.names.push_back(At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(t->u1.AddressOfData))->Name);
            }
        }
    }
    return out;
}

// The engine's way into its property file <root>/wvd/vakt_ep.cfg: engine
// threads share reads and a write excludes everyone; other processes are
// kept out by the configuration-file library's file lock. A stored value
// the parameter table refuses (or that is not UTF-8) is replaced by the
// caller's default, in the file too.
#ifndef CEU_PROPERTY_MANAGER_H
#define CEU_PROPERTY_MANAGER_H

#include "engine/settings/CEUParameter.h"
#include "engine/settings/CfgFile.h"
#include "util/classlib/Utility/TzelSortedList.h"

class CEUPropertyManager {
public:
    CEUPropertyManager() = delete;

    // value holds at least 256 bytes. When the key cannot be read, value
    // receives defaultValue and the library's code is returned (nothing is
    // written).
    static long GetValue(const char* section, const char* key, char* value,
                         const char* defaultValue);
    // As GetValue, but a missing section or key gets the default written.
    static long GetSetValue(const char* section, const char* key, char* value,
                            const char* defaultValue);
    static long SetValue(const char* section, const char* key, const char* value);
    // The settings the file lacks, written in one edit and one flush.
    static long SetMissing(const std::vector<CFG_Setting>& settings);
    static long SetBool(const char* section, const char* key, const bool value);
    static long GetBool(const char* section, const char* key, bool* value, const bool defaultValue);
    static long GetSetBool(const char* section, const char* key, bool* value, const bool defaultValue);
    static long DeleteValue(const char* section, const char* key);
    // The section's properties (in reverse file order, as the list sorts).
    static long LoadParagraph(const char* section, TzelSortedList<CEUParameter>& list);
    // Logs an error when the file is not UTF-8, has no section or holds
    // lines that are neither a title nor a property; false then.
    static bool CheckFile();
    // Newly allocated path of the property file (delete[]).
    static char* ComputeNameFile();

    static void StartReader();
    static void EndReader();
    static void StartWriter();
    static void EndWriter();
};

#endif

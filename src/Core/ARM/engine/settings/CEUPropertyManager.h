// The engine's way into its property file <root>/wvd/vakt_ep.cfg: engine
// threads share reads and a write excludes everyone; other processes are
// kept out by the configuration-file library's file lock.
#ifndef CEU_PROPERTY_MANAGER_H
#define CEU_PROPERTY_MANAGER_H

class CEUPropertyManager {
public:
    CEUPropertyManager() = delete;

    // The key's value (at most 256 bytes with its NUL) into value; when it
    // cannot be read, value receives defaultValue and the library's code is
    // returned (nothing is written).
    static long GetValue(const char* section, const char* key, char* value,
                         const char* defaultValue);
    // value receives defaultValue, then the key's value; a missing key gets
    // the default written.
    static long GetSetValue(const char* section, const char* key, char* value,
                            const char* defaultValue);
    static long SetValue(const char* section, const char* key, const char* value);
    // Newly allocated path of the property file (delete[]).
    static char* ComputeNameFile();
};

#endif

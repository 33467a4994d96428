// Facts about the host: its IPv4 address and name, the process ID and the
// machine's code set. The resolver's static answers are read under one mutex.
#ifndef CZEL_SYSTEM_H
#define CZEL_SYSTEM_H

#include "util/nls/vix.h"

class CzelMutex;

// Address formats; this system uses the IPv4 address (format 1).
enum TAddressFormat : int {
    ADDRESS_FORMAT_NONE = 0,
    ADDRESS_FORMAT_IPV4 = 1,
    ADDRESS_FORMAT_6BYTE_A = 2,
    ADDRESS_FORMAT_6BYTE_B = 3,
};

class CzelSystem {
public:
    CzelSystem() = delete;

    // Four bytes of the host's first address; 0 or -3007.
    static long GetIpAddress(unsigned char* out);
    // Dotted form, always terminated within size; 0 or a negative code.
    static long GetIpAddressAsString(char* out, int size);
    // Official name of the host, always terminated within size ("Unknown" on failure).
    static long GetHostName(char* out, int size);
    static unsigned long GetProcessID();
    static CzelMutex& GetMutex();

    static void SetIpAddress();
    static void GetIpaddress(unsigned char* out);
    static int GetAddressSize(TAddressFormat format);
    static TAddressFormat GetAddressType();

    static void SetCodeSet();
    static void FreeCodeSet();
    static vix_cs_t* GetMachineCodeSet();
};

#endif

// What svcstate asks of the service control manager, so that its scan and
// its messages run anywhere and are tested with a fake manager.
#ifndef CSERVICE_ENUMERATOR_H
#define CSERVICE_ENUMERATOR_H

#include <string>
#include <vector>

struct TServiceRecord {
    std::string displayName;
    unsigned long state;
};

enum class TEnumResult {
    Listed,  // the services are in the list
    None,    // the system has no service at all
    Failed,  // the error is in the code
};

class CServiceEnumerator {
public:
    virtual ~CServiceEnumerator() = default;

    // False with the system error in *error.
    virtual bool Open(unsigned long* error) = 0;
    // The Win32 services (own and shared process) in every state.
    virtual TEnumResult Enumerate(std::vector<TServiceRecord>& services, unsigned long* error) = 0;
    virtual bool Close(unsigned long* error) = 0;
    // The system's text for an error code, in US English.
    virtual std::string SystemMessage(unsigned long error) = 0;
};

#endif

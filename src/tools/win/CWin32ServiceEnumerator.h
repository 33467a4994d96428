// The service control manager through Win32: opened with enumerate rights
// only, which every user has.
#ifndef CWIN32_SERVICE_ENUMERATOR_H
#define CWIN32_SERVICE_ENUMERATOR_H

#include "tools/core/CServiceEnumerator.h"
#include "Windows/win32/Win32Api.h"

class CWin32ServiceEnumerator : public CServiceEnumerator {
public:
    bool Open(unsigned long* error) override;
    TEnumResult Enumerate(std::vector<TServiceRecord>& services, unsigned long* error) override;
    bool Close(unsigned long* error) override;
    std::string SystemMessage(unsigned long error) override;

private:
    SC_HANDLE VManager = nullptr;
};

#endif

// Status records, the clock and the host name of the portability layer.
#ifndef CXSYSTEM_H
#define CXSYSTEM_H

#include <cstddef>
#include <cstdint>

typedef unsigned char PLxBool;  // 1 true, 0 false

// Result of every layer function that can fail; returned by value.
struct CxStatus {
    char kind;       // CX_STATUS_OK, CX_STATUS_POSIX or CX_STATUS_WIN
    int32_t errnum;  // error number of a failure, 0 for success
};

enum : char {
    CX_STATUS_OK = '-',
    CX_STATUS_POSIX = 'p',
    CX_STATUS_WIN = 'w'
};

extern "C" {

CxStatus cxStatusOk(void);
CxStatus cxStatusPosix(int32_t errnum);  // kind 'p'
PLxBool CxStatusIsOk(CxStatus status);

// Milliseconds since 1970.
int64_t CxSystemGetTimestamp(void);
// Fully qualified host name, always terminated; a name that does not fit
// is an error (p/36); no name or no lookup gives p/89.
CxStatus CxSystemGetFQHostname(char* buffer, size_t size);

}  // extern "C"

#endif

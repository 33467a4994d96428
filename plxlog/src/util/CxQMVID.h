// Message identifiers at the start of a message text.
#ifndef CXQMVID_H
#define CXQMVID_H

#include <cstdint>

struct CxQMVID {
    const char* format;  // static format name, null when none was recognised
    int32_t version;     // 631 for 6.3.1
    int32_t length;      // characters of the identifier, 0 when none
    char id[11];         // at most 10 characters and a terminator
    char severity;       // last character of the identifier
};

extern "C" {

CxQMVID CxParseQMVID(const char* text);

}  // extern "C"

#endif

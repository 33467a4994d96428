// MD5 digest of a sequence of byte strings, returned as a CUUID. Feeding
// strings one after another digests their concatenation. The digest is
// computed here rather than by a crypto library: a client process digests
// a few names in its whole life, and such a library's set-up at the first
// digest and its clean-up at exit cost a short-lived process more than the
// rest of its measuring.
#ifndef CMD5_GENERATOR_H
#define CMD5_GENERATOR_H

#include <cstdint>

#include "util/classlib/Utility/CUUID.h"

class CMD5Generator {
public:
    CMD5Generator();

    CMD5Generator(const CMD5Generator&) = delete;
    CMD5Generator& operator=(const CMD5Generator&) = delete;

    // Starts a new digest, discarding what was fed.
    void Init();
    void Update(const unsigned char* bytes, long length);
    // Finishes the digest: byte 0 of the digest is byte 0 of the UUID. A
    // further digest needs Init.
    CUUID getUUID();

private:
    void Block(const unsigned char* block);

    uint32_t VState[4] = {};
    uint64_t VLength = 0;  // bytes fed
    unsigned char VBuffer[64] = {};
    bool VReady = false;
};

#endif

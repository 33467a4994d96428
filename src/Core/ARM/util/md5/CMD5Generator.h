// MD5 digest of a sequence of byte strings, returned as a CUUID. Feeding
// strings one after another digests their concatenation. A generator uses
// its thread's digest object when no other generator of the thread holds
// it, so the usual one-at-a-time use sets nothing up per digest.
#ifndef CMD5_GENERATOR_H
#define CMD5_GENERATOR_H

#include "util/classlib/Utility/CUUID.h"

struct evp_md_ctx_st;

class CMD5Generator {
public:
    CMD5Generator();
    ~CMD5Generator();

    CMD5Generator(const CMD5Generator&) = delete;
    CMD5Generator& operator=(const CMD5Generator&) = delete;

    // Starts a new digest, discarding what was fed.
    void Init();
    void Update(const unsigned char* bytes, long length);
    // Finishes the digest: byte 0 of the digest is byte 0 of the UUID. A
    // further digest needs Init.
    CUUID getUUID();

private:
    evp_md_ctx_st* VContext = nullptr;
    bool VShared = false;  // the thread's object, handed back at the end
    bool VReady = false;
};

#endif

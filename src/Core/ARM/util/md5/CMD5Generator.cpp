#include "util/md5/CMD5Generator.h"

#include <openssl/evp.h>

namespace {

// Fetched once: the implicit fetch behind EVP_md5() at every set-up costs
// more than digesting a few names.
const EVP_MD* Md5() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched != nullptr ? fetched : EVP_md5();
    }();
    return md;
}

struct ThreadContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool busy = false;
    ~ThreadContext() { EVP_MD_CTX_free(context); }
};

ThreadContext& Mine() {
    thread_local ThreadContext mine;
    return mine;
}

}  // namespace

CMD5Generator::CMD5Generator() {
    ThreadContext& mine = Mine();
    if (!mine.busy && mine.context != nullptr) {
        mine.busy = true;
        VShared = true;
        VContext = mine.context;
    } else {
        VContext = EVP_MD_CTX_new();
    }
    Init();
}

CMD5Generator::~CMD5Generator() {
    if (VShared)
        Mine().busy = false;
    else
        EVP_MD_CTX_free(VContext);
}

void CMD5Generator::Init() {
    VReady = VContext != nullptr && EVP_DigestInit_ex(VContext, Md5(), nullptr) == 1;
}

void CMD5Generator::Update(const unsigned char* bytes, long length) {
    if (!VReady || bytes == nullptr || length <= 0) return;
    if (EVP_DigestUpdate(VContext, bytes, static_cast<size_t>(length)) != 1) VReady = false;
}

CUUID CMD5Generator::getUUID() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    CUUID result;
    if (VReady && EVP_DigestFinal_ex(VContext, digest, &size) == 1 && size == static_cast<unsigned int>(CUUID::kSize))
        result.SetBytes(digest);
    VReady = false;  // spent until Init
    return result;
}

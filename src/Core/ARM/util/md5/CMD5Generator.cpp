#include "CMD5Generator.h"

#include <openssl/evp.h>

void CMD5Generator::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

CMD5Generator::CMD5Generator() : VContext(EVP_MD_CTX_new()) { Init(); }

CMD5Generator::~CMD5Generator() = default;

void CMD5Generator::Init() {
    VReady = VContext != nullptr && EVP_DigestInit_ex(VContext.get(), EVP_md5(), nullptr) == 1;
}

void CMD5Generator::Update(const unsigned char* bytes, long length) {
    if (!VReady || bytes == nullptr || length <= 0) return;
    if (EVP_DigestUpdate(VContext.get(), bytes, static_cast<size_t>(length)) != 1) VReady = false;
}

CUUID CMD5Generator::getUUID() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    CUUID result;
    if (VReady && EVP_DigestFinal_ex(VContext.get(), digest, &size) == 1 &&
        size == static_cast<unsigned int>(CUUID::kSize))
        result.SetBytes(digest);
    VReady = false;  // spent until Init
    return result;
}

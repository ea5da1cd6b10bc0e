/*
 * Hashes data in pieces through an OpenSSL digest context. A failure in set-up or in an update
 * clears the ok flag, after which further updates do nothing, so a caller needs to look at the
 * final text alone.
 */
#include "shell/updates/sha256.h"

#include <openssl/evp.h>

namespace brisel::shell {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(const void* data, std::size_t size) {
    if (impl_->ok) impl_->ok = EVP_DigestUpdate(impl_->ctx, data, size) == 1;
}

std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest gives an empty text, which never equals an expected checksum.
    if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1) return {};
    // The context is finished, so a later update is ignored and a second call returns empty text.
    impl_->ok = false;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    // High half first: the byte 0xa7 becomes "a7".
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.hex_digest();
}

}  // namespace brisel::shell

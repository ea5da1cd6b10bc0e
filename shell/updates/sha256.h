#pragma once
// Incremental SHA-256 (OpenSSL's libcrypto) with a lower-case hexadecimal digest.

#include <memory>
#include <string>
#include <string_view>

namespace brisel::shell {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
    std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view data);

}  // namespace brisel::shell

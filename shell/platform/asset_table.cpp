#include "shell/platform/asset_table.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>

namespace brisel::shell::platform {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}
}  // namespace

const EmbeddedAsset* find_asset(std::string_view request_path) {
    auto cut = request_path.find_first_of("?#");
    if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
    std::string path = percent_decode(request_path);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i)
        if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
    return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    std::size_t decoded = asset.original_size;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    if (decoded != asset.original_size) return std::nullopt;
    return out;
}

std::string asset_path_of_uri(std::string_view uri) {
    constexpr std::string_view prefix = "app://localhost";
    if (uri.substr(0, prefix.size()) != prefix) return {};
    auto rest = uri.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return {};
    return std::string(rest);
}

}  // namespace brisel::shell::platform

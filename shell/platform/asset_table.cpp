/*
 * Resolves page addresses to embedded files and unpacks them. asset_path_of_uri strips the scheme
 * and host, find_asset matches the rest against the table, and decompress_asset expands the match.
 */
#include "shell/platform/asset_table.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>

#include "shell/base/text.h"

namespace brisel::shell::platform {

const EmbeddedAsset* find_asset(std::string_view request_path) {
    // Cutting comes before decoding, so an escaped "%3F" stays part of the path.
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
    // Passed in as the buffer's capacity and returned as the bytes written, so a short stream
    // shows up below.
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

#pragma once
// The viewer page's files, brotli-compressed into the program at build time and served at
// app://localhost/<path>.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::shell::platform {

struct EmbeddedAsset {
    const char* path;  // "/index.html"
    const char* mime;
    const unsigned char* data;  // brotli stream
    std::size_t size;
    std::size_t original_size;
};

// The generated table.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
// True when the page was not built and the minimal built-in page was embedded instead.
extern const bool kEmbeddedAssetsAreBuiltIn;

// The asset for a request path ("/" and "" mean "/index.html"); the query and fragment are
// ignored and percent escapes decoded.
const EmbeddedAsset* find_asset(std::string_view request_path);
// The asset's bytes; nothing when the stream does not decode to its recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// The path part of an "app://localhost/..." address ("" when it is not one).
std::string asset_path_of_uri(std::string_view uri);

}  // namespace brisel::shell::platform

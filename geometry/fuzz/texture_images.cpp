// Decodes arbitrary bytes as PNG, JPEG and STEP binary text: decoder errors must come back as
// errors, without leaks, crashes or allocations beyond the texture limit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/processors/texture/image_decode.h"
#include "geometry/processors/texture/texture_map.h"

using namespace brisel::geometry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Most inputs lack a signature; give every one a chance at both decoders.
    std::vector<std::uint8_t> png(std::begin(kPngSignature), std::end(kPngSignature));
    png.insert(png.end(), data, data + size);
    std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF};
    jpeg.insert(jpeg.end(), data, data + size);
    for (const auto& b : {bytes, std::span<const std::uint8_t>(png), std::span<const std::uint8_t>(jpeg)}) {
        if (auto img = decode_png_rgba(b); img && img->pixels.size() != std::size_t{img->width} * img->height * 4)
            __builtin_trap();
        if (auto img = decode_jpeg_rgba(b); img && img->pixels.size() != std::size_t{img->width} * img->height * 4)
            __builtin_trap();
    }
    (void)decode_step_binary(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

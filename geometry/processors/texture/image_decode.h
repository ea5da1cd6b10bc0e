#pragma once
// PNG and JPEG bytes from a file's blob textures decoded to RGBA8. The header is read first and
// the claimed size is checked against the side limit, the byte limit and the number of bytes
// actually present before anything sized from it is allocated; decoder failures come back as
// errors (the C libraries' long jumps stay inside these functions).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace brisel::geometry {

inline constexpr std::uint32_t kMaxTextureSide = 16384;
// Limit of a decoded texture (and of the PNG decoder's own buffers): 64 MiB.
inline constexpr std::uint64_t kMaxTextureBytes = 67108864;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

using ImageResult = tl::expected<RgbaImage, std::string>;

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool has_png_signature(std::span<const std::uint8_t> bytes);
bool has_jpeg_signature(std::span<const std::uint8_t> bytes);

// Palette and low-bit-depth images are expanded to 8 bits per sample, 16-bit samples keep their
// high byte; grey, grey+alpha, RGB and RGBA become RGBA8.
ImageResult decode_png_rgba(std::span<const std::uint8_t> bytes);

// 8-bit grey and colour JPEGs become RGBA8 with opaque alpha; CMYK and other sample layouts are
// refused, and so is data that ends before the last scan line.
ImageResult decode_jpeg_rgba(std::span<const std::uint8_t> bytes);

// Checks a claimed width and height against the side limit and the byte limit of an RGBA8 result.
tl::expected<std::uint64_t, std::string> checked_rgba_size(const char* kind, std::uint64_t width, std::uint64_t height);

}  // namespace brisel::geometry

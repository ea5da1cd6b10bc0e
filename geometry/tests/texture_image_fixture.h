/*
 * Builds complete PNG and JPEG files in memory, so tests can hand real encoded bytes to a decoder
 * or cut and patch them first. The PNG writer takes a description with rows already packed, while
 * the JPEG writer takes plain samples and is lossy. The hex helper turns such bytes into text that
 * can be placed inside a STEP record.
 */
#pragma once
// Tiny PNG and JPEG images written with libpng and libjpeg themselves, for the texture tests.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>
#include <jpeglib.h>

namespace brisel::geometry::testing {

using Bytes = std::vector<std::uint8_t>;

struct PngImage {
    std::uint32_t width = 1, height = 1;
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    // All rows must have the same byte length, since the writer finds the row length by dividing
    // this buffer by the height.
    Bytes rows;                      // packed rows as the format stores them (16-bit big-endian)
    std::vector<png_color> palette;  // indexed colour only
    Bytes palette_alpha;             // tRNS of an indexed image
};

// libpng hands over its output in pieces; each is appended to the vector registered as the io
// pointer.
inline void png_append(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline Bytes write_png(const PngImage& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.palette_alpha.empty())
        png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()), nullptr);
    png_write_info(png, info);
    // Taking the stride from the data avoids working out bits per pixel: two 1-bit pixels in one
    // byte give 1 / 1 = 1. The height must not be zero.
    const std::size_t stride = s.rows.size() / s.height;
    std::vector<png_bytep> rows(s.height);
    // libpng wants mutable row pointers, so they point into a copy.
    Bytes data = s.rows;
    for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = data.data() + y * stride;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// samples: width * height * components bytes; CMYK images have 4 components.
inline Bytes write_jpeg(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, const Bytes& samples,
                        int quality = 90) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) +
                       static_cast<std::size_t>(c.next_scanline) * w * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The size is final once compression has finished. jpeg_mem_dest leaves the buffer to the
    // caller, so it is copied out and then freed.
    Bytes out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// The STEP binary text of some bytes: prefix digit 0, then upper-case hex.
inline std::string step_hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s = "0";
    for (std::uint8_t v : b) {
        // High digit first: 0xAB gives "0AB".
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

}  // namespace brisel::geometry::testing

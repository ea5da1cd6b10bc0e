/*
 * Decodes PNG and JPEG bytes through libpng and libjpeg and widens the samples to RGBA8. Each
 * format has two layers: a raw function that talks to the library under setjmp and fills buffers
 * owned by its caller, and a public one that tests the signature, calls the raw one and converts
 * the pixels. A library error leaves its text in a failure struct and jumps back to the raw
 * function, which frees the decoder and returns false. The size checks must stay between reading
 * the header and sizing the buffers.
 */
#include "geometry/processors/texture/image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace brisel::geometry {

namespace {

// Deflate never expands data by more than about 1032 times; a PNG whose pixel data would need
// more than that from the bytes present is cut short or lying about its size.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
// A Huffman-coded JPEG spends at least one bit on every 8x8 luminance block (512 pixels per
// byte); twice that leaves room for odd encoders.
constexpr std::uint64_t kJpegMaxPixelsPerByte = 1024;
// Added to both ratio limits so that very small files are not refused: a 100-byte PNG may claim up
// to 100 * 1032 + 4096 = 107296 bytes of pixel data.
constexpr std::uint64_t kHeaderSlack = 4096;

std::string dims(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Text longer than cap is cut and still terminated. The message is passed as an argument, so a
// percent sign in it is not read as a format.
void copy_message(char* dst, std::size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src ? src : "unknown error");
}

// ---------------------------------------------------------------- PNG

struct PngInput {
    // Borrowed from the caller's span, which must outlive the decode.
    const std::uint8_t* data;
    std::size_t size;
    // Never exceeds size, because png_read_fn tests the remainder before it advances.
    std::size_t pos;
};

// Lives in decode_png_rgba's frame, so the text survives the jump out of the library.
struct PngFailure {
    char message[256];
};

// Filled only on success. Colour type and row size describe the rows after expansion, not those
// stored in the file.
struct PngOutput {
    std::uint32_t width = 0, height = 0;
    int color_type = 0;
    std::size_t rowbytes = 0;
};

// libpng does not allow its error handler to return, so the text is saved first and the jump ends
// the call.
void png_fail_fn(png_structp png, png_const_charp msg) {
    auto* f = static_cast<PngFailure*>(png_get_error_ptr(png));
    copy_message(f->message, sizeof f->message, msg);
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on.
void png_warn_fn(png_structp, png_const_charp) {}

// A refusal of the claimed size, with the size in the message.
[[noreturn]] void png_refuse(png_structp png, PngFailure* f, const char* what, std::uint64_t w, std::uint64_t h) {
    // Writes the message directly and takes the same jump as a library error, so one branch does
    // the cleanup for both.
    std::snprintf(f->message, sizeof f->message, "%s (%llux%llu)", what, static_cast<unsigned long long>(w),
                  static_cast<unsigned long long>(h));
    png_longjmp(png, 1);
}

void png_read_fn(png_structp png, png_bytep out, std::size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    // Comparing with the remainder avoids the overflow that pos + n could have. With size 100 and
    // pos 90, a request for 12 bytes fails; png_error does not return, so the copy is not reached.
    if (n > in->size - in->pos) png_error(png, "data ends early");
    std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

// Holds no object with a destructor: a decoder error jumps back into this frame, and the buffers
// it fills belong to the caller, so they are released normally whatever happens.
bool png_decode_raw(PngInput* in, PngFailure* fail, PngOutput* out, std::vector<std::uint8_t>* raw,
                    std::vector<png_bytep>* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, fail, png_fail_fn, png_warn_fn);
    if (!png) {
        copy_message(fail->message, sizeof fail->message, "decoder could not be created");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        // The jump target is not set yet, so this path has to free the struct by hand.
        png_destroy_read_struct(&png, nullptr, nullptr);
        copy_message(fail->message, sizeof fail->message, "decoder could not be created");
        return false;
    }
    // Errors and refusals from here on land in this branch. Both pointers were assigned before
    // setjmp and stay unchanged while a jump can still come, so they are valid to destroy.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, in, png_read_fn);
    // These limits must be set before the header is read, so that libpng applies them to the
    // header and chunks it meets there.
    png_set_user_limits(png, kMaxTextureSide, kMaxTextureSide);
    png_set_chunk_malloc_max(png, kMaxTextureBytes);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide)
        png_refuse(png, fail, "size outside 1 to 16384 pixels per side", w, h);
    // The product is taken in 64 bits. 4096x4096 needs exactly 64 MiB and passes, while
    // 16384x16384 would need 1 GiB although each side is allowed.
    if (static_cast<std::uint64_t>(w) * h * 4 > kMaxTextureBytes)
        png_refuse(png, fail, "image over the 64 MiB limit", w, h);
    // Bytes of pixel data the compressed stream must inflate to, one filter byte per row aside.
    const std::uint64_t stream_bytes =
        (static_cast<std::uint64_t>(w) * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 * h;
    // For example, a 1000x1000 RGB image at 8 bits needs 3000000 bytes, so a file of 2903 bytes is
    // refused and one of 2904 passes.
    if (stream_bytes > static_cast<std::uint64_t>(in->size) * kDeflateMaxRatio + kHeaderSlack)
        png_refuse(png, fail, "data too short for the claimed size", w, h);

    // Turns palette entries into RGB, raises low bit depths to 8 and converts a transparency chunk
    // into an alpha channel.
    png_set_expand(png);
    png_set_strip_16(png);
    (void)png_set_interlace_handling(png);
    // The transformations have to be requested before this call; the row size and colour type
    // queried after it already include them.
    png_read_update_info(png, info);

    const std::size_t rowbytes = png_get_rowbytes(png, info);
    // Dividing the limit by h, which is at least 1 here, keeps the test free of overflow and
    // bounds the resize below.
    if (rowbytes == 0 || rowbytes > kMaxTextureBytes / h) png_refuse(png, fail, "image over the 64 MiB limit", w, h);
    // The failure is carried out of the try block in a flag, so that the long jump does not leave
    // from inside a catch handler.
    bool allocated = true;
    try {
        raw->resize(rowbytes * h);
        rows->resize(h);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_refuse(png, fail, "out of memory for the image", w, h);
    // The row pointers lead into raw, so it must not be resized from here on.
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = raw->data() + static_cast<std::size_t>(y) * rowbytes;
    // Takes the whole row table at once because an interlaced image is filled in over several
    // passes.
    png_read_image(png, rows->data());

    out->width = w;
    out->height = h;
    out->color_type = png_get_color_type(png, info);
    out->rowbytes = rowbytes;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---------------------------------------------------------------- JPEG

struct JpegFailure {
    jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
    // Has to be set before jpeg_create_decompress, the first call here that can raise an error.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set by jpeg_emit_fn when the source runs dry; libjpeg treats that as a mere warning and
    // would carry on.
    bool data_ended;
};

// Filled only on success.
struct JpegOutput {
    std::uint32_t width = 0, height = 0;
    int components = 0;
};

// Like its PNG counterpart, this must not return to the library; the message is formatted before
// the jump.
void jpeg_fail_fn(j_common_ptr c) {
    auto* f = reinterpret_cast<JpegFailure*>(c->err);
    (*c->err->format_message)(c, f->message);
    std::longjmp(f->jump, 1);
}

void jpeg_emit_fn(j_common_ptr c, int level) {
    auto* f = reinterpret_cast<JpegFailure*>(c->err);
    // Negative levels are warnings and the others are trace output. Warnings besides the early end
    // of data are ignored and decoding continues.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) f->data_ended = true;
}

// Replaces the default handler, which would print to stderr.
void jpeg_output_fn(j_common_ptr) {}

// Same rule as png_decode_raw: nothing with a destructor lives in this frame.
bool jpeg_decode_raw(const std::uint8_t* data, std::size_t size, JpegFailure* fail, JpegOutput* out,
                     std::vector<std::uint8_t>* raw) {
    jpeg_decompress_struct cinfo;
    // jpeg_std_error fills in every handler, so the three replacements must come after it.
    cinfo.err = jpeg_std_error(&fail->mgr);
    fail->mgr.error_exit = jpeg_fail_fn;
    fail->mgr.emit_message = jpeg_emit_fn;
    fail->mgr.output_message = jpeg_output_fn;
    fail->data_ended = false;
    if (setjmp(fail->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // A limit for the library's own memory manager; raw is allocated separately.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxTextureBytes);
    // The bytes are not copied, so they must stay alive until the decoder is destroyed.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        copy_message(fail->message, sizeof fail->message, "no image in the data");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The first matching test names the reason, and one exit below reports it and cleans up. For
    // the length test, 2000x2000 is 4000000 pixels, so without arithmetic coding 3902 bytes are
    // refused and 3903 pass.
    const char* refusal = nullptr;
    const std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide) {
        refusal = "size outside 1 to 16384 pixels per side";
    } else if (w * h * 4 > kMaxTextureBytes) {
        refusal = "image over the 64 MiB limit";
    } else if (!cinfo.arith_code && w * h > static_cast<std::uint64_t>(size) * kJpegMaxPixelsPerByte + kHeaderSlack) {
        // Arithmetic coding has no such floor; the byte limit above still bounds it.
        refusal = "data too short for the claimed size";
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        refusal = "CMYK images are not supported";
    } else if (cinfo.data_precision != 8) {
        refusal = "sample precision other than 8 bits is not supported";
    } else if (cinfo.num_components == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cinfo.num_components == 3) {
        // The output space must be chosen before decompression starts; it makes the library
        // convert YCbCr samples to RGB.
        cinfo.out_color_space = JCS_RGB;
    } else {
        refusal = "component layout is not supported";
    }
    if (refusal) {
        std::snprintf(fail->message, sizeof fail->message, "%s (%llux%llu)", refusal,
                      static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so they are read
    // after it. Rows carry no padding: 640 RGB pixels take 1920 bytes.
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    bool allocated = true;
    try {
        raw->resize(stride * cinfo.output_height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        copy_message(fail->message, sizeof fail->message, "out of memory for the image");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The library advances output_scanline itself, so the row address is worked out anew on each
    // turn.
    while (cinfo.output_scanline < cinfo.output_height && !fail->data_ended) {
        JSAMPROW row = raw->data() + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    // The flag is tested even when all the lines arrived, since padded lines are counted like real
    // ones.
    if (fail->data_ended || cinfo.output_scanline < cinfo.output_height) {
        // The library pads a cut-off stream with grey; that is not the image.
        copy_message(fail->message, sizeof fail->message, "data ends early");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->components = cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> b) {
    // The length test comes first so that memcmp cannot read past a short span.
    return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0;
}

bool has_jpeg_signature(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

tl::expected<std::uint64_t, std::string> checked_rgba_size(const char* kind, std::uint64_t w, std::uint64_t h) {
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide)
        return tl::unexpected(std::string(kind) + " size " + dims(w, h) + " outside 1 to 16384 pixels per side");
    // Cannot overflow, as both sides are at most 16384. 5000x4000 passes the side test but needs
    // 80000000 bytes and is refused.
    const std::uint64_t bytes = w * h * 4;
    if (bytes > kMaxTextureBytes)
        return tl::unexpected(std::string(kind) + " of " + dims(w, h) + " needs " + std::to_string(bytes) +
                              " bytes, over the 64 MiB limit");
    return bytes;
}

ImageResult decode_png_rgba(std::span<const std::uint8_t> bytes) {
    if (!has_png_signature(bytes)) return tl::unexpected(std::string("not PNG data"));
    PngInput in{bytes.data(), bytes.size(), 0};
    PngFailure fail{};
    PngOutput out;
    std::vector<std::uint8_t> raw;
    std::vector<png_bytep> rows;
    if (!png_decode_raw(&in, &fail, &out, &raw, &rows)) return tl::unexpected("PNG: " + std::string(fail.message));
    // The pointers are of no more use, so their memory goes back before the second pixel buffer is
    // allocated.
    rows.clear();
    rows.shrink_to_fit();

    const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
    RgbaImage img{out.width, out.height, {}};
    int channels = 0;
    // The channel count follows the colour type after expansion, so a palette image normally
    // arrives here as RGB or RGBA.
    switch (out.color_type) {
        case PNG_COLOR_TYPE_GRAY: channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: return tl::unexpected(std::string("PNG: indexed colour was not expanded"));
    }
    // The loop below reads width * channels bytes from each row, so a shorter row would make it
    // run past its end.
    if (out.rowbytes < static_cast<std::size_t>(out.width) * channels)
        return tl::unexpected(std::string("PNG: rows shorter than the image width"));
    img.pixels.resize(n * 4);
    std::uint8_t* dst = img.pixels.data();
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Each row starts at its own offset, so any bytes after the last pixel of a row are
        // skipped.
        const std::uint8_t* src = raw.data() + static_cast<std::size_t>(y) * out.rowbytes;
        for (std::uint32_t x = 0; x < out.width; ++x, src += channels, dst += 4) {
            switch (channels) {
                case 1:
                    // Grey is repeated in all three colours: a sample of 80 becomes 80, 80, 80,
                    // 255.
                    dst[0] = dst[1] = dst[2] = src[0];
                    dst[3] = 255;
                    break;
                case 2:
                    dst[0] = dst[1] = dst[2] = src[0];
                    dst[3] = src[1];
                    break;
                case 3:
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    dst[3] = 255;
                    break;
                default: std::memcpy(dst, src, 4); break;
            }
        }
    }
    return img;
}

ImageResult decode_jpeg_rgba(std::span<const std::uint8_t> bytes) {
    if (!has_jpeg_signature(bytes)) return tl::unexpected(std::string("not JPEG data"));
    JpegFailure fail{};
    JpegOutput out;
    std::vector<std::uint8_t> raw;
    if (!jpeg_decode_raw(bytes.data(), bytes.size(), &fail, &out, &raw))
        return tl::unexpected("JPEG: " + std::string(fail.message));
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
    if (out.components != 1 && out.components != 3)
        return tl::unexpected(std::string("JPEG: unexpected sample layout"));
    // The loop below walks raw without row offsets, so its size must match exactly: a 10x10 RGB
    // image has to give 300 bytes.
    if (raw.size() != n * static_cast<std::size_t>(out.components))
        return tl::unexpected(std::string("JPEG: decoded size does not match the image"));
    RgbaImage img{out.width, out.height, {}};
    img.pixels.resize(n * 4);
    std::uint8_t* dst = img.pixels.data();
    const std::uint8_t* src = raw.data();
    for (std::size_t i = 0; i < n; ++i, dst += 4) {
        if (out.components == 1) {
            dst[0] = dst[1] = dst[2] = *src++;
        } else {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            src += 3;
        }
        // JPEG carries no alpha, so each pixel is made opaque.
        dst[3] = 255;
    }
    return img;
}

}  // namespace brisel::geometry

/*
 * Turns the two embedded texture records into RGBA8 images. One lists each pixel as its own binary
 * value and is assembled here; the other holds a whole encoded image in a single binary value and
 * is passed to the PNG or JPEG decoder by its signature. Both get their bytes from
 * decode_step_binary. No partial image is returned: the first bad attribute or pixel ends the call
 * with an error that names it.
 */
#include "geometry/processors/texture/texture_images.h"

#include <optional>
#include <string>

#include "core/util/float_cast.h"
#include "geometry/processors/texture/texture_map.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;

// A number written as a real is accepted too, so 256.0 reads as 256. Null and non-numeric values
// both give an empty result, which lets the caller test them together.
std::optional<std::int64_t> integer_of(const AttributeValue* v) {
    if (!v) return std::nullopt;
    if (const auto i = v->as_integer()) return *i;
    if (const auto r = v->as_real()) return core::saturating_cast<std::int64_t>(*r);
    return std::nullopt;
}

}  // namespace

ImageResult decode_pixel_texture(const core::DecodedEntity& t) {
    const auto w = integer_of(t.get(5)), h = integer_of(t.get(6)), c = integer_of(t.get(7));
    if (!w || !h || !c)
        return tl::unexpected(std::string("pixel texture: Width, Height or ColorComponents is not a number"));
    // The values are still signed here, so a negative size is caught before the casts to unsigned
    // below could turn it into a huge one.
    if (*w < 1 || *h < 1 || *w > kMaxTextureSide || *h > kMaxTextureSide)
        return tl::unexpected("pixel texture: size " + std::to_string(*w) + "x" + std::to_string(*h) +
                              " outside 1 to 16384 pixels per side");
    // After this test the default case of the switch below can only mean four components.
    if (*c < 1 || *c > 4)
        return tl::unexpected("pixel texture: ColorComponents " + std::to_string(*c) + " outside 1 to 4");
    const auto* list = t.get(8) ? t.get(8)->as_list() : nullptr;
    if (!list) return tl::unexpected(std::string("pixel texture: Pixel is not a list"));
    // Two permitted sides can still exceed the byte limit together, so the area is checked as
    // well.
    const auto bytes = checked_rgba_size("pixel texture", static_cast<std::uint64_t>(*w),
                                         static_cast<std::uint64_t>(*h));
    if (!bytes) return tl::unexpected(bytes.error());
    // The pixel list must be all there before the image is allocated.
    const std::uint64_t count = static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h);
    // The match must be exact: a 4x4 image needs 16 entries, and both 15 and 17 are refused.
    if (list->size() != count)
        return tl::unexpected("pixel texture: " + std::to_string(list->size()) + " pixels for a " + std::to_string(*w) +
                              "x" + std::to_string(*h) + " image");
    const std::size_t comps = static_cast<std::size_t>(*c);
    RgbaImage img{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h), {}};
    // This is four bytes for each list entry, so dst, which moves by four per entry, stays inside
    // the buffer.
    img.pixels.resize(static_cast<std::size_t>(*bytes));
    std::uint8_t* dst = img.pixels.data();
    for (std::size_t i = 0; i < list->size(); ++i, dst += 4) {
        const std::string* text = (*list)[i].as_string();
        if (!text) return tl::unexpected("pixel texture: pixel " + std::to_string(i) + " is not a binary value");
        const std::vector<std::uint8_t> b = decode_step_binary(*text);
        // Only too few bytes are an error; any beyond the component count are ignored.
        if (b.size() < comps)
            return tl::unexpected("pixel texture: pixel " + std::to_string(i) + " has fewer than " +
                                  std::to_string(comps) + " bytes");
        switch (comps) {
            case 1:
                dst[0] = dst[1] = dst[2] = b[0];
                dst[3] = 255;
                break;
            case 2:
                dst[0] = dst[1] = dst[2] = b[0];
                dst[3] = b[1];
                break;
            case 3:
                dst[0] = b[0];
                dst[1] = b[1];
                dst[2] = b[2];
                dst[3] = 255;
                break;
            default:
                dst[0] = b[0];
                dst[1] = b[1];
                dst[2] = b[2];
                dst[3] = b[3];
                break;
        }
    }
    return img;
}

ImageResult decode_blob_texture(const core::DecodedEntity& t) {
    // Attribute 6 exists only when there are at least seven, so a shorter record gets the same
    // error as a value of the wrong type.
    const std::string* code = t.attribute_count() >= 7 ? t.get(6)->as_string() : nullptr;
    if (!code) return tl::unexpected(std::string("blob texture: RasterCode is not a binary value"));
    const std::vector<std::uint8_t> bytes = decode_step_binary(*code);
    // Eight bytes is the length of the PNG signature; anything shorter is refused with its size in
    // the message.
    if (bytes.size() < 8)
        return tl::unexpected("blob texture: RasterCode holds " + std::to_string(bytes.size()) + " bytes");
    // The order of the two tests does not matter, since the signatures differ in their first byte.
    ImageResult img = has_png_signature(bytes) ? decode_png_rgba(bytes)
                      : has_jpeg_signature(bytes)
                          ? decode_jpeg_rgba(bytes)
                          : ImageResult(
                                tl::unexpected(std::string("blob texture: RasterCode is neither PNG nor JPEG")));
    // A decoder error skips this test and is returned unchanged below.
    if (img && img->pixels.size() != static_cast<std::size_t>(img->width) * img->height * 4)
        return tl::unexpected(std::string("blob texture: decoded size does not match the image"));
    return img;
}

}  // namespace brisel::geometry

#pragma once
// The images of the embedded surface textures: pixel textures (one binary string per pixel) and
// blob textures (PNG or JPEG bytes).

#include "core/decoder/decoded_entity.h"
#include "geometry/processors/texture/image_decode.h"

namespace brisel::geometry {

// Width, Height and ColorComponents (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) of the entity, and one
// pixel string per pixel, exactly Width x Height of them, each holding at least ColorComponents
// bytes.
ImageResult decode_pixel_texture(const core::DecodedEntity& texture);

// The RasterCode of a blob texture decoded as PNG or JPEG by its leading bytes.
ImageResult decode_blob_texture(const core::DecodedEntity& texture);

}  // namespace brisel::geometry

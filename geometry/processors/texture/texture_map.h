#pragma once
// Image textures of triangulated face sets. Once per run, before any element geometry, the
// texture maps of the file are read into a table keyed by the face set they map to; each record
// holds the first texture of the map decoded to RGBA8 together with its texture coordinates and
// per-triangle coordinate indices. Only images embedded in the file are used (blob textures with
// PNG or JPEG bytes, pixel textures); a texture that cannot be used is left out silently and the
// face set is then meshed without it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "core/util/mapped_file.h"
#include "geometry/errors.h"
#include "geometry/processors/tessellated/mesh_build.h"

namespace brisel::geometry {

// The image a mesh is drawn with: RGBA8 rows and the texture's repeat flags.
struct TextureImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool repeat_s = true;
    bool repeat_t = true;
};

struct TextureMap {
    std::vector<std::uint8_t> pixels;  // RGBA8, exactly width * height * 4 bytes
    std::uint32_t width = 0;           // 1 to 16384
    std::uint32_t height = 0;          // 1 to 16384
    bool repeat_s = true;
    bool repeat_t = true;
    std::vector<std::array<float, 2>> tex_coords;               // never empty
    std::vector<std::array<std::uint32_t, 3>> tex_coord_index;  // 1-based, one per triangle; never empty

    TextureImage image() const { return {pixels, width, height, repeat_s, repeat_t}; }
};

// Face-set entity id -> its texture record; built once per run and then shared read-only.
using TextureMaps = std::unordered_map<std::uint32_t, TextureMap>;

// Reads every indexed triangle texture map of the file. The first map met for a face set wins.
// Never fails; a file without texture maps is answered without scanning its records.
TextureMaps collect_texture_maps(std::string_view bytes, core::EntityDecoder& decoder);
// The same from the file's IFCINDEXEDTRIANGLETEXTUREMAP records, given in file order by a scan
// made anyway.
TextureMaps read_texture_maps(std::span<const core::EntitySpan> records, core::EntityDecoder& decoder);
// Whether the bytes name a texture map anywhere; when not, collect_texture_maps finds nothing. A
// pass over the whole file: a caller may run it beside other work. `pages`, when the bytes are
// mapped, gets back what the pass has read.
bool contains_texture_map(std::string_view bytes, const core::MappedPages& pages = {});

// The bytes of a STEP binary value: the leading digit (unused bits) is skipped, then hex pairs
// are read up to the first pair that is not hex; a last unpaired digit is ignored.
std::vector<std::uint8_t> decode_step_binary(std::string_view value);

// Meshes a triangulated face set flat-shaded with one (u, v) per vertex from its texture record.
// Errors are those of reading the face set.
GeometryResult<TexturedMesh> process_textured_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                       const TextureMap& texture);

}  // namespace brisel::geometry

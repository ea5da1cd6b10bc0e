#pragma once
// Per-face colours of tessellated face sets: an indexed colour map resolved into a table, one
// representative colour for the whole face set, and the split of a meshed face set into one
// part per colour.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"
#include "processing/style/color.h"

namespace brisel::processing {

struct FaceColorTable {
    std::vector<Color> colors;                 // usable list entries, alpha = the map's opacity
    std::vector<std::uint64_t> color_indices;  // one 0-based index per face, always < colors.size()
    std::uint32_t mapped_to = 0;               // the face set's express id
};

// One single-coloured part of a split face set.
struct ColorGroup {
    Color color;
    geometry::Mesh mesh;
};

// The table of an IfcIndexedColourMap; none when the record lacks a face set, colours or indices.
std::optional<FaceColorTable> read_face_color_table(const core::DecodedEntity& colour_map,
                                                    core::EntityDecoder& decoder);

// The most used colour of the table (the lowest index among equally used ones).
Color dominant_color(const FaceColorTable& table);

// One part per colour in colour-index order; none means "keep the source part as it is" (face
// count and index count differ, or fewer than two colours are used).
std::optional<std::vector<ColorGroup>> split_by_color_index(const geometry::Mesh& source, const FaceColorTable& table);

}  // namespace brisel::processing

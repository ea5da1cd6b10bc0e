#pragma once
// Stand-ins for the model-metadata services the driver calls (styles and colours, presentation
// layers, fillings, material layers, textures, properties, georeferencing) while those are being
// built on their own branch. Each keeps the real name and signature shape and answers "nothing
// found", so a run meshes with default colours by type, no layers and no georeferencing.
// Replace this file pair with the real modules when they land.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"
#include "processing/processor/color.h"

namespace brisel::processing {

struct RelationSpan {
    std::uint64_t start = 0;
    std::uint32_t id = 0;
    std::uint64_t end = 0;
};

struct ItemStyle {
    std::optional<std::string> name;
    Color color;
    std::optional<Color> diffuse;
};
using ItemStyleMap = std::unordered_map<std::uint32_t, ItemStyle>;

struct FaceColorTable {
    std::vector<Color> colors;
    std::vector<std::uint32_t> face_indices;
    std::uint32_t face_set_id = 0;
};
using FaceColorTables = std::unordered_map<std::uint32_t, FaceColorTable>;

using OpeningMap = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;
using LayerMap = std::unordered_map<std::uint32_t, std::string>;
using PropertyMap = std::map<std::string, std::string>;

struct StyleIndex {
    ItemStyleMap item_styles;
    ItemStyleMap face_set_colors;
    FaceColorTables face_color_tables;
    std::unordered_map<std::uint32_t, std::vector<Color>> element_material_colors;
    std::vector<RelationSpan> deferred_styled_items;
    OpeningMap voids;                                   // host id -> opening ids
    std::unordered_map<std::uint32_t, std::uint32_t> fills;  // opening id -> filling id
};

struct RelationSpanLists {
    std::vector<RelationSpan> styled_items, indexed_colour_maps, material_definition_representations,
        material_associations, voids, fills, aggregations;
};

StyleIndex build_style_index(const RelationSpanLists& spans, core::EntityDecoder& decoder, bool keep_face_color_tables,
                             bool defer_styled_items);
ItemStyleMap index_styled_items(const std::vector<RelationSpan>& spans, core::EntityDecoder& decoder);
void merge_style_map(ItemStyleMap& target, const ItemStyleMap& source);
std::optional<Color> element_color(std::uint32_t representation_id, const ItemStyleMap& styles,
                                   core::EntityDecoder& decoder);
void index_layer_assignment(LayerMap& layers, const core::DecodedEntity& assignment);
std::optional<std::string> element_layer_name(std::uint32_t representation_id, const LayerMap& layers,
                                              std::unordered_map<std::uint32_t, std::optional<std::string>>& memo,
                                              core::EntityDecoder& decoder);

struct FillingPlan {
    std::unordered_set<std::uint32_t> omitted_fillings;
    OpeningMap openings_to_cut;
};
FillingPlan plan_filling_omission(const OpeningMap& voids, const std::unordered_map<std::uint32_t, std::uint32_t>& fills,
                                  std::uint8_t mode);

struct ColorGroup {
    geometry::Mesh mesh;
    Color color;
};
std::vector<ColorGroup> split_by_color_index(const geometry::Mesh& mesh, const FaceColorTable& table);

struct GeoReference {
    std::optional<double> map_unit_scale;
    std::optional<std::string> crs_name, geodetic_datum, vertical_datum, map_projection, crs_description, map_zone,
        map_unit;
    std::string source;
    double eastings = 0, northings = 0, orthogonal_height = 0, x_axis_abscissa = 1, x_axis_ordinate = 0, scale = 1,
           rotation_degrees = 0;
    std::array<double, 16> transform_matrix{};
};
std::optional<GeoReference> extract_georeferencing(std::string_view bytes);

}  // namespace brisel::processing

#pragma once
// One element's output meshes: geometry from the router (representation maps, parts, or the
// element whole), a colour and name per mesh, a last clean-up, and the element's occurrences.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "processing/diagnostics_summary.h"
#include "processing/style/indexed_colour.h"
#include "processing/style/style_index.h"
#include "processing/processor/router_bridge.h"
#include "processing/processor/types.h"

namespace brisel::processing {

struct ElementMetadata {
    std::optional<PropertyMap> properties;
    core::SharedText global_id, name, layer;
};

struct ElementDescriptor {
    std::optional<std::vector<std::pair<std::uint32_t, MeshRole>>> representation_maps;
    core::IfcType type;
    const core::DecodedEntity* entity = nullptr;
    ElementMetadata metadata;
    bool color_set = true;
    Color color;
    std::uint32_t express_id = 0;
};

struct StyleContext {
    const OpeningMap* openings_to_cut = nullptr;
    const ItemStyleMap* item_styles = nullptr;
    const IdKeyedMap<FaceColorTable>* face_color_tables = nullptr;
    const IdKeyedMap<std::vector<Color>>* element_material_colors = nullptr;
    const geometry::TextureMaps* texture_maps = nullptr;
    const std::optional<std::array<double, 16>>* site_transform = nullptr;
};

struct ElementMeshes {
    std::vector<MeshData> meshes;
    std::vector<InstanceOccurrence> occurrences;
    CsgFailureMap csg_failures;
    std::uint64_t backstop_count = 0;
    // Why the element yielded nothing, when an error was the cause.
    std::optional<geometry::GeometryError> error;
    // Set when a mesh or occurrence held a NaN or infinite value: the element's output is then
    // dropped whole, so nothing of it reaches a sink, a shard or an export.
    bool non_finite = false;
    // What the element lost without failing (faces listed again, a placement chain cut short, a
    // mapped item's part that failed).
    std::vector<geometry::ElementLoss> losses;
};

ElementMeshes build_element_meshes(const ElementDescriptor& element, const StyleContext& styles,
                                   core::EntityDecoder& decoder, geometry::GeometryRouter& router);

// Consumes the mesh. `backstop` gains the triangles the degenerate backstop removed.
MeshData assemble_mesh_data(const ElementDescriptor& element, geometry::Mesh mesh, Color color,
                            core::SharedText part_name, std::optional<std::uint32_t> item_id, MeshRole role,
                            const StyleContext& styles, std::optional<std::vector<float>> uvs, std::uint64_t& backstop);

// Name of a door or window part by its colour: "Door_Glass", "Window_Frame_<item>", ...; none
// for other types.
std::optional<std::string> opening_part_name(core::IfcType type, const Color& color, std::uint32_t item_id);

std::optional<Color> item_color(std::uint32_t item_id, const ItemStyleMap& styles, core::EntityDecoder& decoder);
std::optional<Color> representation_map_color(std::uint32_t map_id, const ItemStyleMap& styles,
                                              core::EntityDecoder& decoder);

// The ids not in `seen`, in order, each with its role; empty when the owner is flagged and
// nothing is passed on.
std::vector<std::pair<std::uint32_t, MeshRole>> unseen_related_ids(const std::vector<std::uint32_t>& ids,
                                                                   const std::unordered_set<std::uint32_t>& seen,
                                                                   std::uint8_t owner_flagged, std::uint8_t pass_on);

}  // namespace brisel::processing

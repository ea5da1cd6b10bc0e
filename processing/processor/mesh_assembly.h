#pragma once
// One element's output meshes: geometry from the router (representation maps, parts, or the
// element whole), a last clean-up, and the element's occurrences; then, once the item styles
// are in, a colour and name per mesh (attach_colours).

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

// How one part, map or whole mesh of an element gets its colour from the item styles. Parts
// keep a step even when they give nothing: unstyled parts of a glazed element alternate colours
// by their place among all parts.
struct ColourStep {
    enum class Kind : std::uint8_t { Part, Map, Element };
    Kind kind = Kind::Element;
    std::uint32_t id = 0;  // the item (Part) or the representation map (Map)
    // Meshes [mesh, mesh_end) take the colour; a part's one mesh is also named by it.
    std::uint32_t mesh = 0, mesh_end = 0;
    std::optional<std::uint32_t> occurrence;
};

// The meshes and occurrences of one element before attach_colours gives them colours, names
// and the element's identity.
struct UncolouredElement {
    std::vector<MeshData> meshes;
    std::vector<InstanceOccurrence> occurrences;
    std::vector<ColourStep> colours;
};

struct ElementMeshes {
    std::vector<MeshData> meshes;
    std::vector<InstanceOccurrence> occurrences;
    std::vector<ColourStep> colours;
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

// The geometry of an element; reads no item style, nor the element's colour or metadata.
ElementMeshes build_element_meshes(const ElementDescriptor& element, const StyleContext& styles,
                                   core::EntityDecoder& decoder, geometry::GeometryRouter& router);

// Colours, part names and the element's metadata onto what build_element_meshes gave, with
// `styles.item_styles` and `element_material_colors`; `decoder` reads mapped items unstyled.
void attach_colours(const ElementDescriptor& element, const StyleContext& styles, core::EntityDecoder& decoder,
                    UncolouredElement& out);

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

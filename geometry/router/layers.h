#pragma once
// Material layer slicing: a layered wall or slab whose body is one unshifted solid is cut along
// the interfaces between its layers into one part per layer, tagged with the layer's material.
// Every element that reaches the decision records an outcome code in the router's skip reasons;
// those sliced or declined once sliceable also give a debug event (target kLayersTarget).

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/router/element_part.h"
#include "geometry/router/material_layer_usage.h"

namespace brisel::geometry {

class GeometryRouter;

inline constexpr std::string_view kLayersTarget = "ferrune_geometry::router::layers";

using OpeningsTable = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Cuts a host's openings out of its mesh. The openings code hands its road in, so a layered host
// with openings is sliced after the cut without the router depending on that code.
using OpeningsCut = Mesh (*)(GeometryRouter& router, Mesh host, const core::DecodedEntity& element,
                             const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);

// The whole host cut in its own frame and placed, for a host whose twins share its cut; none for
// a host without a twin (it takes `OpeningsCut`).
using OwnFrameCut = std::optional<GeometryResult<Mesh>> (*)(GeometryRouter& router, const core::DecodedEntity& element,
                                                            const std::vector<std::uint32_t>& opening_ids,
                                                            core::EntityDecoder& decoder);

// The run's openings by host and the roads that cut them; all unset: no openings.
struct LayerOpenings {
    const OpeningsTable* table = nullptr;
    OpeningsCut cut = nullptr;
    OwnFrameCut cut_in_own_frame = nullptr;
};
using Layers = std::vector<std::pair<double, std::uint32_t>>;

struct LayerPlane {
    Vec3 point{};
    Vec3 normal{};
};

namespace layer_outcome {
inline constexpr std::string_view kFewerThan2Layers = "skip:fewer-than-2-layers";
inline constexpr std::string_view kNotSingleUnshiftedItem = "skip:not-single-unshifted-item";
inline constexpr std::string_view kThinLayersCollapsed = "skip:thin-layers-collapsed-to-1";
inline constexpr std::string_view kBaseMeshError = "skip:base-mesh-error";
inline constexpr std::string_view kEmptyBaseMesh = "skip:empty-base-mesh";
inline constexpr std::string_view kPlacementUnresolved = "skip:placement-unresolved";
inline constexpr std::string_view kCutProducedFewerThan2 = "skip:cut-produced-<2";
inline constexpr std::string_view kSliced = "ok:sliced";
}  // namespace layer_outcome

// Two or more parts, or none (the element road then goes on as if there were no layers).
std::optional<std::vector<ElementPart>> slice_material_layers(GeometryRouter& router,
                                                              const core::DecodedEntity& element,
                                                              core::EntityDecoder& decoder,
                                                              const LayerOpenings& openings = {});
GeometryResult<std::optional<std::vector<ElementPart>>> slice_by_layers(GeometryRouter& router,
                                                                        const core::DecodedEntity& element,
                                                                        core::EntityDecoder& decoder,
                                                                        const MaterialLayerUsage& usage,
                                                                        const LayerOpenings& openings);
Layers merge_thin_layers(const Layers& layers, double unit_scale);
bool is_single_sliceable_item(const core::DecodedEntity& element, core::EntityDecoder& decoder);
bool is_unshifted_solid(const core::DecodedEntity& item, core::EntityDecoder& decoder);
std::optional<std::vector<LayerPlane>> layer_interface_planes(const GeometryRouter& router,
                                                              const core::DecodedEntity& element,
                                                              core::EntityDecoder& decoder, const Layers& layers,
                                                              std::uint8_t axis, double sense, double offset,
                                                              const Vec3& base_origin);
std::vector<ElementPart> slice_mesh_by_planes(const Mesh& base, const Layers& layers,
                                              const std::vector<LayerPlane>& planes);

}  // namespace brisel::geometry

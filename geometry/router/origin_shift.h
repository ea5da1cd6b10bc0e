#pragma once
// The model origin shift: a point near the bulk of a model drawn far from its origin, subtracted
// from every mesh so single-precision positions stay small. The per-axis median of up to 50
// sampled element positions when some element lies far out, else the centre of the file's point
// bounds when no element could be sampled and those bounds are far, else zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/transform.h"

namespace brisel::geometry {

class GeometryRouter;

using ModelOrigin = Vec3;

// One element of the pipeline's list: express id and the bytes of its record.
struct ElementRecord {
    std::uint32_t id = 0;
    std::uint64_t start = 0;  // record span in the file
    std::uint64_t end = 0;
};

inline constexpr std::size_t kOriginSampleLimit = 50;

ModelOrigin compute_model_origin(GeometryRouter& router, std::span<const ElementRecord> elements,
                                 core::EntityDecoder& decoder, std::string_view bytes);
std::vector<Vec3> sample_placement_translations(std::span<const ElementRecord> elements, GeometryRouter& router,
                                                core::EntityDecoder& decoder);
std::optional<Vec3> sample_element_translation(const ElementRecord& element, GeometryRouter& router,
                                               core::EntityDecoder& decoder);
std::optional<Vec3> element_placement_translation(GeometryRouter& router, const core::DecodedEntity& element,
                                                  core::EntityDecoder& decoder);
std::optional<Vec3> representation_sample_point(const core::DecodedEntity& element, core::EntityDecoder& decoder);
bool has_sampleable_representation(const core::DecodedEntity& element, core::EntityDecoder& decoder);
bool has_non_surface3d_representation(const std::vector<core::DecodedEntity>& representations);
ModelOrigin median_translation(std::span<const Vec3> points);

}  // namespace brisel::geometry

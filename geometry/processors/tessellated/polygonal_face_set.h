#pragma once
// IfcPolygonalFaceSet: a shared point list and indexed polygonal faces (optionally with voids),
// each face triangulated in its own plane and oriented along its normal.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/processors/processor.h"

namespace brisel::geometry {

// 1-based point numbers of a decoded loop, mapped through PnIndex when present; numbers below 1
// and numbers the map cannot resolve are dropped.
// `dropped`, when given, counts the items passed over (and reals, which are truncated).
std::vector<std::uint32_t> collect_loop_indices(std::span<const core::AttributeValue> items,
                                                const std::optional<std::vector<std::uint32_t>>& pn_index,
                                                std::uint64_t* dropped = nullptr);

// The positive numbers of a decoded PnIndex list.
std::vector<std::uint32_t> collect_pn_index(std::span<const core::AttributeValue> items);

// With `origin` (file length units) every point is moved by it before it is rounded, and the mesh
// is marked origin_shift_applied.
GeometryResult<Mesh> process_polygonal_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                const Vec3* origin = nullptr);

class PolygonalFaceSetProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel) const override {
        return process_polygonal_face_set(item, decoder);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcPolygonalFaceSet}; }
};

}  // namespace brisel::geometry

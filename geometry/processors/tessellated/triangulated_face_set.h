#pragma once
// IfcTriangulatedFaceSet and IfcTriangulatedIrregularNetwork: a shared point list and CoordIndex
// triples, read from the record bytes where possible, turned outward unless Closed is false.
#include <cstdint>
#include <vector>

#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Reasons under which the face sets note what they left out (see EntityDecoder::note).
inline constexpr const char* kDroppedTrianglesReason = "face-set triangles with invalid indices dropped";
inline constexpr const char* kNoPointsReason = "a face set's point list holds no points";

struct ParsedFaceSet {
    std::vector<float> positions;  // x, y, z per point, file coordinates
    // 0-based, one triple per CoordIndex entry; a dropped entry (an invalid index, noted on the
    // decoder) holds kDroppedIndex three times. A set whose every entry is dropped fails.
    std::vector<std::uint32_t> indices;
    bool winding_flipped = false;  // every triangle was reversed to face outward
};

// `origin` (file length units), when given, is subtracted from every point before it is rounded.
GeometryResult<ParsedFaceSet> parse_triangulated_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                          const Vec3* origin = nullptr);

// The point list of a face set's Coordinates id: from the record bytes when indexed, else decoded.
GeometryResult<std::vector<float>> read_face_set_points(std::uint32_t coordinates_id, core::EntityDecoder& decoder,
                                                        const Vec3* origin = nullptr);

// With `origin` the mesh comes out moved by it and marked origin_shift_applied.
GeometryResult<Mesh> process_triangulated_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                   const Vec3* origin = nullptr);

class TriangulatedFaceSetProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel) const override {
        return process_triangulated_face_set(item, decoder);
    }
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcTriangulatedFaceSet, core::IfcType::IfcTriangulatedIrregularNetwork};
    }
};

}  // namespace brisel::geometry
